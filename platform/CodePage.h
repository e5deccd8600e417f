// The system code page: texts of the updater are bytes in one process-wide
// code page, and every search or case operation on them steps over whole
// characters.
//
// In a double-byte code page (949 Korean, 932 Japanese, 936 Simplified
// Chinese, 950 Traditional Chinese) the second byte of a character may look
// like an ASCII letter, '\\' or '/', so a byte-wise search would stop inside
// a character and a byte-wise case fold would change it. UTF-8 (65001) has no
// such trap: its continuation bytes are never ASCII.
//
// Positions are byte offsets into the text; a `from` offset must lie on a
// character boundary (0, or a position returned by one of these functions).
// A lead byte at the very end of a text, or followed by a NUL byte, counts as
// a character of its own, so no function reads past the text.
//
// Threads: all functions may be called from any thread. SetCodePage is meant
// for start-up, before other threads run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr int CodePageUtf8 = 65001;
constexpr int CodePageWestern = 1252;

// The process code page. Until SetCodePage is called it is derived from the
// locale (LC_ALL, else LC_CTYPE, else LANG): UTF-8 locales give 65001,
// EUC-KR/CP949/UHC 949, SJIS/Shift_JIS/CP932 932, GBK/GB2312/GB18030/CP936
// 936, BIG5/CP950 950, anything else 1252.
int GetCodePage();
void SetCodePage(int codePage);

// A file name held in bytes of code page `from`, as the process holds it once
// its code page is `to`. Windows takes names through the process code page,
// so there the name is converted, and is empty when `to` cannot write it; on
// POSIX a name is the bytes on disk and comes back as it is.
std::string NameInCodePage(const std::string& name, int from, int to);

// The code page named by a locale string such as "ko_KR.EUC-KR" (the rule
// of GetCodePage, for one value).
int CodePageFromLocale(std::string_view locale);

// The language the user reads messages in, from the locale (LC_ALL, else
// LC_MESSAGES, else LANG): the part before '_', '.' or '@', in small
// letters ("ko" for "ko_KR.UTF-8"); empty for the C and POSIX locales and
// when none is set.
std::string MessageLanguage();

// True when c starts a double-byte character in the current code page.
bool IsLeadByte(unsigned char c);

// Length in bytes (1 or 2) of the character that starts at text[pos];
// pos must be < text.size().
std::size_t CharLengthMb(std::string_view text, std::size_t pos);

// First position >= from of the character c / of any character of set /
// of needle, stepping over whole characters; npos when there is none.
// c and the characters of set should be ASCII.
std::size_t FindCharMb(std::string_view text, char c, std::size_t from = 0);
std::size_t FindAnyOfMb(std::string_view text, std::string_view set, std::size_t from = 0);
std::size_t FindMb(std::string_view text, std::string_view needle, std::size_t from = 0);

// ASCII letters folded to small / capital letters; bytes of double-byte
// characters and all other bytes stay as they are.
std::string ToLowerMb(std::string_view text);
std::string ToUpperMb(std::string_view text);

// Comparison and search without regard to ASCII letter case; double-byte
// characters compare byte for byte.
bool EqualNoCaseMb(std::string_view a, std::string_view b);
std::size_t FindNoCaseMb(std::string_view text, std::string_view needle, std::size_t from = 0);

// Conversions between the current code page and UTF-8, for texts that are
// shown outside the program (terminal, skin page) or typed into it. Never
// throw: a byte that is not valid in the source becomes U+FFFD in ToUtf8;
// a character that the code page cannot hold becomes '?' in FromUtf8.
std::string ToUtf8(const std::string& bytes);
std::string FromUtf8(const std::string& utf8);

} // namespace platform

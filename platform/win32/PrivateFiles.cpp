#include "platform/win32/PrivateFiles.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// GetTempPathW is given MAX_PATH + 1 characters; when the path is longer, the call returns the
// size it needs, and the root is then empty. A trailing separator is added so names can be
// appended directly.
std::wstring TempRoot()
{
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH + 1)
        return {};
    std::wstring root(buffer, length);
    if (!root.empty() && root.back() != L'\\' && root.back() != L'/')
        root += L'\\';
    return root;
}

// Frees the memory the system allocates for the SID text and for the security descriptor.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The current user's SID as text ("S-1-5-21-..."); empty when unknown.
std::wstring UserSid()
{
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return {};
    const CUniqueHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    // The first call only asks for the size and fails by design; a size of 0 means the token could
    // not be read.
    if (size == 0)
        return {};
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.get(), size, &size))
        return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text))
        return {};
    // Owned so that LocalFree runs after the return statement has copied the text into the
    // wstring.
    const std::unique_ptr<void, LocalFreer> owned(text);
    return text;
}

// True when the process has ended. A zero-timeout wait tests whether its handle is signalled
// without blocking.
bool ProcessIsGone(unsigned long pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process) {
        const DWORD state = ::WaitForSingleObject(process, 0);
        ::CloseHandle(process);
        return state == WAIT_OBJECT_0;
    }
    // Another user's process answers "access denied": it is there.
    return ::GetLastError() == 87; // ERROR_INVALID_PARAMETER: no such process
}

} // namespace

std::string MakePrivateFolder(std::string_view prefix)
{
    const std::wstring root = TempRoot();
    const std::wstring sid = UserSid();
    if (root.empty() || sid.empty())
        return {};
    // Protected (P): nothing inherited from the temp folder; the user alone,
    // full access, for the folder and all it will hold (OICI).
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &rawDescriptor, nullptr))
        return {};
    const std::unique_ptr<void, LocalFreer> descriptor(rawDescriptor);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = rawDescriptor;
    attributes.bInheritHandle = FALSE;

    std::random_device random;
    // With prefix "x" and PID 4120, a folder is named like x4120-3f2a9c01. The PID that
    // RemoveStalePrivateFolders reads sits right after the prefix.
    const std::wstring stem = root + ToWide(std::string(prefix)) + std::to_wstring(::GetCurrentProcessId()) + L"-";
    // Only a name clash draws again. Any other failure, or 16 clashes, gives an empty result.
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L"%08x", static_cast<unsigned>(random()));
        const std::wstring folder = stem + suffix;
        // The DACL is applied at creation, so the folder never carries the temp folder's inherited
        // rights.
        if (::CreateDirectoryW(folder.c_str(), &attributes))
            return FromWide(folder);
        if (::GetLastError() != 183) // ERROR_ALREADY_EXISTS: draw again
            return {};
    }
    return {};
}

void RemovePrivateFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    const std::filesystem::path path(ToWide(folder));
    // A program that just ended may hold a file of it for a moment longer.
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::error_code ec;
        // The error_code overloads make a locked file fail quietly. Up to 40 tries, 50 ms apart,
        // wait about two seconds in all.
        std::filesystem::remove_all(path, ec);
        if (!std::filesystem::exists(path, ec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void RemoveStalePrivateFolders(std::string_view prefix)
{
    const std::wstring root = TempRoot();
    if (root.empty())
        return;
    const std::wstring widePrefix = ToWide(std::string(prefix));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root), ec)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(widePrefix, 0) != 0)
            continue;
        // A name whose text after the prefix does not start with digits yields 0 and is skipped
        // below.
        const unsigned long pid = std::wcstoul(name.c_str() + widePrefix.size(), nullptr, 10);
        std::error_code typeError;
        // Only real directories whose owning process has ended are removed. A running owner's
        // folder, a link or a plain file stays.
        if (pid == 0 || !entry.is_directory(typeError) || entry.is_symlink(typeError) || !ProcessIsGone(pid))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

bool WritePrivateFile(const std::string& path, const std::string& bytes)
{
    const std::wstring widePath = ToWide(path);
    // CREATE_NEW: never over an existing file; the folder's DACL applies.
    CUniqueHandle file(::CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        // Each write is at most 1 MiB, so its size fits a DWORD; a 3 MiB string takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        // A call that writes nothing counts as a failure, so the loop cannot spin.
        if (!::WriteFile(file.Get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
            ok = false;
        else
            done += written;
    }
    // The handle was opened with no sharing, so it must be closed before DeleteFileW can remove
    // the partial file.
    file.Reset();
    if (!ok)
        ::DeleteFileW(widePath.c_str());
    return ok;
}

// Letters, digits and the characters in keep pass through; every other byte becomes % and two
// uppercase hex digits, so a space gives %20 and é in UTF-8 gives %C3%A9.
std::string PercentEncode(std::string_view text, std::string_view keep)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string FileAddress(const std::string& path)
{
    std::string utf8 = ToUtf8(path);
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    std::string address = "file://";
    if (utf8.rfind("//", 0) == 0)
        utf8.erase(0, 2); // a share: file://server/share/...
    else
        address += '/';
    address += PercentEncode(utf8, "-._~/:");
    return address;
}

} // namespace platform

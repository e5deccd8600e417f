// The central directory of a zip archive.
//
// Holds the end record's fields, the entry headers in directory order, the
// offset by which the archive starts inside its first volume (non-zero when
// data precedes it), and, with find fast on, an index of entry numbers
// ordered by name text without regard to case (ties in exact byte order), so
// that a lookup with or without regard to case is a bisection.
//
// Case folding covers the ASCII letters only, which keeps it safe for UTF-8
// and for the trail bytes of double-byte code pages alike.
//
// Entries never share data: a directory whose records point into each
// other's data or into the directory itself (one stream named by many
// records writes gigabytes from a few kilobytes) is damaged, as other
// current zip readers hold it.
#pragma once

#include "zip/ZipEntryHeader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZipVolumeStore;

class CZipDirectory {
public:
    static constexpr std::uint32_t kEndSignature = 0x06054B50;
    static constexpr std::size_t kEndFixedSize = 22;
    // The end record with the longest comment.
    static constexpr std::size_t kEndSearchSize = kEndFixedSize + 65535;
    static constexpr std::size_t kMaxEntries = 65535;

    // Locates the end record in the opened file of the store, turns the store
    // into a split archive when the record says so, and reads every header.
    // Raises CZipException (18 no end record, 10 damaged, 12 spanned).
    void Read(CZipVolumeStore& store);
    // Writes the headers and the end record at the store's position.
    void Write(CZipVolumeStore& store);
    void Clear();

    std::size_t Count() const noexcept { return m_headers.size(); }
    CZipEntryHeader& Header(std::size_t index) { return m_headers[index]; }
    const CZipEntryHeader& Header(std::size_t index) const { return m_headers[index]; }
    // Appends a header; the index follows when find fast is on.
    void Add(CZipEntryHeader header);
    // Removes a header; entry numbers above it drop by one.
    void Remove(std::size_t index);
    // Call after a name text changed (deciphering the names).
    void NamesChanged();

    // The bytes an entry's local header, name, extra field and data may take
    // before the next entry or the directory begins (as read; unbounded for
    // entries added since). Reading checks the local header against it.
    std::uint64_t Room(std::size_t index) const noexcept { return m_room[index]; }
    static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

    void EnableFindFast(bool on);
    bool FindFastEnabled() const noexcept { return m_findFast; }
    // Entry number of an entry with this name text, or -1.
    int Find(std::string_view name, bool caseSensitive);

    // Start of the archive inside its first volume.
    std::uint64_t m_startOffset = 0;
    // End-record fields as read (or to be written).
    std::uint16_t m_thisDisk = 0;
    std::uint16_t m_directoryDisk = 0;
    std::uint32_t m_directorySize = 0;
    std::uint32_t m_directoryOffset = 0;
    std::string m_comment;

private:
    // Refuses (cause 10) entries whose data would overlap another entry's or
    // the directory, and records each entry's room.
    void CheckExtents(CZipVolumeStore& store);
    void BuildIndex();
    bool IndexLess(std::uint32_t a, std::uint32_t b) const noexcept;

    std::vector<CZipEntryHeader> m_headers;
    std::vector<std::uint64_t> m_room;
    bool m_findFast = false;
    std::vector<std::uint32_t> m_index;
};

// Compares two names byte by byte, ASCII letters folded to lower case.
int CompareNoCase(std::string_view a, std::string_view b) noexcept;

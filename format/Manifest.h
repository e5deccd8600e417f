// manifest_v2.txt: what the operator of a signed patch server published,
// signed as a whole (its detached signature is manifest_v2.sig). A text
// the operator can read, lines ending with LF (the last one too):
//
//   Varnholt patch manifest 1
//   serial 7
//   expires 2027-01-12T17:00:00Z
//   file revisions_v2.txt 61 <64 hex digits of its SHA-256>
//   file prepare_revision_v2.txt 0 <...>
//   file 1234.z01 1048576 <...>
//   file 1234.zip 523 <...>
//
// serial only grows from one signing to the next (an installation refuses
// a manifest older than one it accepted); expires is UTC. Each file line
// names a file of the server folder (no folder part), its size and its
// SHA-256 in lower-case hex. The reader is strict: the first three lines
// as shown, then file lines only; decimal numbers without sign or leading
// zero; a name of 1 to 255 characters from [A-Za-z0-9._-] that is not "."
// or ".." and does not start with '.'; every name once.
#pragma once

#include "platform/Sha256.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kManifestName = "manifest_v2.txt";
inline constexpr std::string_view kManifestSignatureName = "manifest_v2.sig";
// A manifest file is read only up to this size; a longer one is refused.
inline constexpr std::uint64_t kMaxManifestBytes = 32u << 20;
// Two lists of at most kMaxListVolumes volumes each, and the two lists.
inline constexpr std::size_t kMaxManifestFiles = 2 * 100000 + 2;

struct ManifestFile {
    std::string name;
    std::uint64_t size = 0;
    platform::Sha256Digest sha256{};
};

struct Manifest {
    std::uint64_t serial = 0;
    std::int64_t expires = 0; // seconds since 1970-01-01T00:00:00Z
    std::vector<ManifestFile> files;

    // The file of that exact name (case counts); null when not listed (the
    // first of that name, should files filled by hand hold one twice).
    //
    // Names are looked up in an index of files, which ReadManifest makes and
    // Find makes (again) whenever files has another size or storage than
    // the index knows, as after a push_back. So a name changed in place
    // after the index was made (an element's name set, as many files
    // assigned into the same storage) is not seen. Any thread may call Find
    // while no thread changes the manifest.
    const ManifestFile* Find(std::string_view name) const;

private:
    // Positions of files in a hash table (open addressing, size a power of
    // two, 0 free, else position + 1), and the vector they are of.
    struct NameIndex {
        NameIndex() = default;
        // A copy's files have storage of their own: it makes its index anew.
        NameIndex(const NameIndex&) {}
        NameIndex& operator=(const NameIndex&);
        std::mutex mutex;
        std::vector<std::uint32_t> slots;
        const ManifestFile* data = nullptr;
        std::size_t size = 0;
    };
    friend bool ReadManifest(std::string_view, Manifest&, std::string&);
    mutable NameIndex m_index;
};

// The text of manifest (files in their order, as they are: the names are
// not checked here).
std::string ManifestText(const Manifest& manifest);
// Reads text; false with a one-line reason in English ("line 4: ...", or
// "larger than ..." for a text above kMaxManifestBytes) when it breaks the
// grammar above, manifest then unchanged. A list of no files is read.
bool ReadManifest(std::string_view text, Manifest& manifest, std::string& error);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970 (years 1970 to 9999; a
// time before or after those years gives the first or the last second of
// them).
std::string UtcText(std::int64_t seconds);
// The reverse; false for any other form or a date that does not exist.
bool ReadUtcText(std::string_view text, std::int64_t& seconds);
// Lower-case hex of a digest, and the reverse (exactly 64 hex digits,
// lower case only).
std::string DigestHex(const platform::Sha256Digest& digest);
bool ReadDigestHex(std::string_view text, platform::Sha256Digest& digest);

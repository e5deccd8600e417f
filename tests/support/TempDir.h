// A fresh folder below the temporary folder of Host.h (TempBase), removed with
// everything in it when the object goes out of scope.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, with a trailing '/'.
    const std::string& Path() const { return m_path; }
    // Path() + name.
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// Small file helpers for tests (paths are absolute).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// Makes link a symbolic link to target (a folder's link when target is a
// folder). False where links cannot be made: the C++ library of the
// Windows build makes none (a test then skips).
bool MakeSymlink(const std::string& target, const std::string& link);
// Deterministic bytes (a simple generator seeded with seed).
std::string PatternBytes(std::size_t size, std::uint32_t seed = 1);

} // namespace testsupport

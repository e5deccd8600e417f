/*
 * Creates and removes temporary folders for tests and offers whole-file helpers. TempDir picks a
 * random free name below TempBase and keeps it with a trailing '/'. Its destructor deletes the
 * whole tree, retrying while files are still held. PatternBytes gives repeatable test data.
 */
#include "tests/support/TempDir.h"

#include "tests/support/Host.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {

TempDir::TempDir()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // There is one generator per thread, seeded once, so threads drawing names at the same time
    // share no state.
    static thread_local std::mt19937 random(std::random_device{}());
    const std::string base = TempBase() + "/vhtest.";
    // Up to 100 tries of "vhtest." plus 8 characters drawn from 36. A taken name leads to another
    // try, and any other error stops the loop.
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        std::string name = base;
        for (int i = 0; i < 8; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        std::error_code ec;
        // create_directory is false (without an error) when the name is taken.
        if (std::filesystem::create_directory(name, ec)) {
            // Leaves the owner as the only one who can read, write and search the folder.
            std::filesystem::permissions(name, std::filesystem::perms::owner_all, ec);
            m_path = name + "/";
        }
        else if (ec)
            break;
    }
    if (m_path.empty())
        throw std::runtime_error("cannot create a temporary folder below " + TempBase());
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only files behind: make everything writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // A process that has just ended may hold its last folder or files for a
    // moment longer on Windows (wine too): try again for a while.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::remove_all(m_path, ec);
        // The loop stops once removal succeeds or the folder is gone. Otherwise it makes up to 100
        // tries 10 ms apart.
        if (!ec || !std::filesystem::exists(m_path, ec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check comes after the write, so a file that could not be opened throws too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool MakeSymlink(const std::string& target, const std::string& link)
{
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
        std::filesystem::create_directory_symlink(target, link, ec);
    else
        std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

std::string PatternBytes(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    // The +1 makes seed 0 start at 1 rather than 0, which the xorshift steps would keep at 0.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low 8 bits of the state, so for one seed a shorter result is a prefix
        // of a longer one.
        out[i] = static_cast<char>(x);
    }
    return out;
}

} // namespace testsupport

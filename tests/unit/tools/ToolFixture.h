// Trees, packages and server folders for the tests of vhpatch.
#pragma once

#include "tools/vhpatch/Archive.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/TreeWalk.h"

#include "format/EntryName.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tooltest {

// Paths are held as the tool holds names (see FsName.h).

// Entry name -> data.
using Entries = std::map<std::string, std::string>;

inline void Put(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(vhpatch::FsPath(path).parent_path());
    std::ofstream out(vhpatch::FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Get(const std::string& path)
{
    std::ifstream in(vhpatch::FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A package (or a plain zip archive) at path with the entries in map order.
inline void MakePackage(const std::string& path, const Entries& entries, bool package = true)
{
    const std::string scratch = path + ".entries";
    std::filesystem::create_directories(vhpatch::FsPath(path).parent_path());
    {
        vhpatch::CArchiveWriter writer(path, package);
        int n = 0;
        for (const auto& [name, data] : entries) {
            const std::string file = scratch + "/" + std::to_string(n++);
            Put(file, data);
            writer.AddFile(name, file, -1);
        }
        writer.Close();
    }
    std::filesystem::remove_all(vhpatch::FsPath(scratch));
}

// Entry name -> data of a package, read through the zip component.
inline Entries ReadPackage(const std::string& path, bool package = true)
{
    Entries entries;
    vhpatch::CArchiveReader reader(path, package);
    for (int i = 0; i < reader.Count(); ++i) {
        if (reader.IsDirectory(i))
            continue;
        std::string data;
        reader.Read(i, [&data](const unsigned char* p, std::size_t n) { data.append(reinterpret_cast<const char*>(p), n); });
        entries[reader.Header(i).m_name] = data;
    }
    return entries;
}

// What a game tree holds, as the game sees it: every plain file by its
// folded relative name, and for packages every entry as
// "package::entry" (folded) instead of the package's bytes.
inline std::map<std::string, std::string> GameView(const std::string& root)
{
    std::map<std::string, std::string> view;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vhpatch::FsPath(root))) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = vhpatch::FoldCase(vhpatch::FsGenericName(entry.path().lexically_relative(vhpatch::FsPath(root))));
        if (IsPackagePath(relative)) {
            for (const auto& [name, data] : ReadPackage(vhpatch::FsName(entry.path())))
                view[relative + "::" + vhpatch::FoldCase(name)] = data;
        } else {
            view[relative] = Get(vhpatch::FsName(entry.path()));
        }
    }
    return view;
}

} // namespace tooltest

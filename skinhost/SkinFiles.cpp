/*
 * Maps request paths to files inside the skin folder and reads them. SkinRoot makes the folder
 * canonical and ends it in '/'. ResolveSkinFile checks each segment of a relative path, then makes
 * root+rel canonical to confirm that the target still lies under that root. IsSkinAsset filters
 * the real path by kind and folder, and ContentTypeOf and ReadSkinFile give the header and the
 * bytes.
 */
#include "skinhost/SkinFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace skinhost {

namespace {

// The real path of an existing file or folder (every symbolic link
// followed), with '/' between names. Names are bytes as the updater's other
// file names are.
std::optional<std::string> RealPath(const std::string& path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec)
        return std::nullopt;
    return real.generic_string();
}

} // namespace

std::optional<std::string> SkinRoot(const std::string& folder)
{
    std::optional<std::string> root = RealPath(folder);
    // The trailing '/' makes the prefix tests below match whole names: root "/a/skin/" is no
    // prefix of "/a/skin2/x".
    if (root && (root->empty() || root->back() != '/'))
        *root += '/';
    return root;
}

std::optional<std::string> ResolveSkinFile(const std::string& root, const std::string& rel)
{
    // Absolute and overlong paths are refused before any filesystem call.
    if (rel.empty() || rel.size() > 1024 || rel.front() == '/')
        return std::nullopt;
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
        return std::nullopt;
    // Every segment must be a plain name: no "", ".", ".." or hidden file.
    std::size_t start = 0;
    // Splits at each '/': "img/a.png" gives "img", then "a.png", while "img//a.png" or a trailing
    // '/' yields an empty segment and is refused.
    while (true) {
        const std::size_t end = rel.find('/', start);
        const std::string segment = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment.front() == '.')
            return std::nullopt;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A symbolic link may point anywhere: what counts is where it ends.
    const std::optional<std::string> real = RealPath(root + rel);
    // canonical has already followed every link, so the prefix compare sees where the file really
    // is; a size no longer than root refuses the root itself.
    if (!real || real->size() <= root.size() || real->compare(0, root.size(), root) != 0)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(*real), ec))
        return std::nullopt;
    return real;
}

bool IsSkinAsset(const std::string& root, const std::string& realPath)
{
    static const char* const kKinds[] = {".html", ".htm",  ".css",  ".js",   ".mjs", ".json", ".svg",  ".png", ".jpg",
                                         ".jpeg", ".gif",  ".webp", ".ico",  ".bmp", ".woff", ".woff2", ".ttf", ".otf"};
    if (realPath.size() <= root.size() || realPath.compare(0, root.size(), root) != 0)
        return false;
    std::string rel = realPath.substr(root.size());
    // Only ASCII letters are lowered, so "Release/" and ".PNG" match their lower-case forms.
    for (char& c : rel)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (rel.rfind("release/", 0) == 0)
        return false;
    const std::size_t slash = rel.rfind('/');
    const std::size_t dot = rel.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.d/readme" has no kind and is
    // refused.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string kind = rel.substr(dot);
    for (const char* allowed : kKinds)
        if (kind == allowed)
            return true;
    return false;
}

std::string ContentTypeOf(const std::string& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const std::size_t dot = path.rfind('.');
    // The extension counts only when no '/' follows the last dot.
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        std::string ext = path.substr(dot);
        for (char& c : ext)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (const auto& [suffix, type] : kTypes)
            if (ext == suffix)
                return type;
    }
    return "application/octet-stream";
}

std::optional<std::string> ReadSkinFile(const std::string& path, std::size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data;
    char buf[65536];
    // A short last block makes read fail, but gcount still holds its bytes, so the loop runs once
    // more for that tail; an empty file never enters the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so at most one 64 KiB block past maxBytes is held before
        // refusing.
        if (data.size() > maxBytes)
            return std::nullopt;
    }
    // Only bad() marks a read error; the eof and fail bits that the final short read sets are
    // expected.
    if (in.bad())
        return std::nullopt;
    return data;
}

} // namespace skinhost

#include "platform/posix/SkinHost_Impl.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace platform::skinhost {

std::optional<std::string> ResolveSkinFile(const std::string& root, const std::string& rel)
{
    if (rel.empty() || rel.size() > 1024 || rel.front() == '/')
        return std::nullopt;
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
        return std::nullopt;
    // Every segment must be a plain name: no "", ".", ".." or hidden file.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rel.find('/', start);
        const std::string segment = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment.front() == '.')
            return std::nullopt;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::string candidate = root + rel;
    char resolved[PATH_MAX];
    if (!::realpath(candidate.c_str(), resolved))
        return std::nullopt;
    // A symbolic link may point anywhere: what counts is where it ends.
    const std::string real = resolved;
    if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0)
        return std::nullopt;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return real;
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
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        if (data.size() > maxBytes)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    return data;
}

std::map<std::string, CSkinHost::Clip> ParseGeometry(const std::string& text, std::size_t maxClips)
{
    std::map<std::string, CSkinHost::Clip> clips;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && clips.size() < maxClips) {
        std::istringstream fields(line);
        std::string name;
        std::string numbers[4];
        if (!(fields >> name >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3]))
            continue;
        if (name.size() > 64)
            continue;
        int values[4] = {};
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            const std::string& s = numbers[k];
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), values[k]);
            ok = ec == std::errc() && end == s.data() + s.size() && values[k] >= -100000 && values[k] <= 100000;
        }
        if (!ok || values[2] < 0 || values[3] < 0)
            continue;
        clips[name] = CSkinHost::Clip{values[0], values[1], values[2], values[3]};
    }
    return clips;
}

} // namespace platform::skinhost

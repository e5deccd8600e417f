// The skin's files as the host serves them: which file a request names,
// its content type, and its bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace skinhost {

// The real path of the skin folder, ending in '/'; nullopt when it does
// not exist.
std::optional<std::string> SkinRoot(const std::string& folder);
// The file below root (as SkinRoot gives it) that the decoded request path
// rel names, or nullopt when rel is malformed, leaves root (also through a
// symbolic link) or is not a regular file. Every segment of rel must be a
// plain name: no empty segment, no ".", ".." or hidden name, no backslash.
std::optional<std::string> ResolveSkinFile(const std::string& root, const std::string& rel);
std::string ContentTypeOf(const std::string& path);
// Reads a whole file of at most maxBytes; nullopt on failure.
std::optional<std::string> ReadSkinFile(const std::string& path, std::size_t maxBytes);

} // namespace skinhost

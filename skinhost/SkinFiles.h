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
// Whether a file below root (its real path, as ResolveSkinFile gives it)
// is one of the skin's own files, which the page may load: a file of a kind
// that pages use (html, htm, css, js, mjs, json, svg, png, jpg, jpeg, gif,
// webp, ico, bmp, woff, woff2, ttf, otf; any letter case) beside the page or
// in a folder below it, except below "release/" (the game's folder, in any
// letter case). The installation's other files are never of these kinds:
// the settings files, the log, the revision record, the updater itself,
// packages (.ipf), patch volumes, lists and working copies.
bool IsSkinAsset(const std::string& root, const std::string& realPath);
std::string ContentTypeOf(const std::string& path);
// Reads a whole file of at most maxBytes; nullopt on failure.
std::optional<std::string> ReadSkinFile(const std::string& path, std::size_t maxBytes);

} // namespace skinhost

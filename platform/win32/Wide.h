// Texts between the updater and the wide Windows APIs.
//
// The updater's texts are bytes in the process code page (CodePage.h); every
// name handed to Windows goes through the wide API, converted here, so that
// an installation under "C:\게임\Varnholt" works whatever the system's ANSI
// code page is, as long as the process code page can hold the name.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Process code page -> UTF-16. Bytes that are not valid in the code page
// become U+FFFD.
std::wstring ToWide(std::string_view text);
// UTF-16 -> process code page. A character the code page cannot hold
// becomes '?'.
std::string FromWide(std::wstring_view text);

// The same conversions with a code page of the caller's (65001 for UTF-8).
std::wstring ToWide(std::string_view text, unsigned codePage);
std::string FromWide(std::wstring_view text, unsigned codePage);

} // namespace platform

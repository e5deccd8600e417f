/*
 * Turns the page's clip report into a map from clip name to CSkinHost::Clip, one
 * whitespace-separated line at a time, checking each number before the clip is kept.
 */
#include "skinhost/Geometry.h"

#include <charconv>
#include <sstream>
#include <system_error>

namespace skinhost {

std::map<std::string, CSkinHost::Clip> ParseGeometry(const std::string& text, std::size_t maxClips)
{
    std::map<std::string, CSkinHost::Clip> clips;
    std::istringstream lines(text);
    std::string line;
    // The cap is checked before each line. A repeated name overwrites the earlier clip without
    // growing the map, so the cap counts distinct names.
    while (std::getline(lines, line) && clips.size() < maxClips) {
        std::istringstream fields(line);
        std::string name;
        std::string numbers[4];
        // Fields after the fourth number are ignored.
        if (!(fields >> name >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3]))
            continue;
        if (name.size() > 64)
            continue;
        int values[4] = {};
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            const std::string& s = numbers[k];
            // The whole field must parse: "12px" fails the end check, and "+5" fails because
            // from_chars takes no leading '+'.
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), values[k]);
            ok = ec == std::errc() && end == s.data() + s.size() && values[k] >= -100000 && values[k] <= 100000;
        }
        // Positions may be negative; widths and heights may not.
        if (!ok || values[2] < 0 || values[3] < 0)
            continue;
        clips[name] = CSkinHost::Clip{values[0], values[1], values[2], values[3]};
    }
    return clips;
}

} // namespace skinhost

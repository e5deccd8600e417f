/*
 * Percent-decodes URL text and splits query strings and form bodies into ordered name/value pairs,
 * decoding both parts of each pair; FormValue searches them from the front.
 */
#include "skinhost/Form.h"

namespace skinhost {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not a hex digit, so the '%' is kept as it is.
    return -1;
}

} // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must be present: "a%41" becomes "aA", while a trailing "%4" or "%" is copied
        // literally.
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // The decoded byte may be anything, NUL or '/' included, and is not decoded again.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

void ParseForm(std::string_view text, FormFields& fields)
{
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        // When there is no '&', this is the last field. A trailing "a=1&" adds nothing, and "a&&b"
        // yields an empty field that is skipped below.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        const std::size_t eq = field.find('=');
        const std::string_view name = field.substr(0, eq);
        if (name.empty())
            continue;
        // Splits at the first '=' only, so "a=b=c" gives the value "b=c". Repeated names are all
        // kept, in order.
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
        fields.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
    }
}

std::string FormValue(const FormFields& fields, std::string_view name)
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

} // namespace skinhost

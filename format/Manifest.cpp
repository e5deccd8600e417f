#include "format/Manifest.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace {

constexpr std::string_view kFirstLine = "Varnholt patch manifest 1";
constexpr std::size_t kMaxNameLength = 255;

// Name index: a hash table of positions in a file vector (see NameIndex).

std::vector<std::uint32_t> EmptySlots(std::size_t names)
{
    // At most half full, so that probes stay short.
    std::size_t size = 16;
    while (size < names * 2)
        size *= 2;
    return std::vector<std::uint32_t>(size, 0);
}

std::size_t HashOf(std::string_view name)
{
    return std::hash<std::string_view>{}(name);
}

// The slot of name: the one holding a file of that name, else the free one
// where it would go. slots is never full.
std::size_t SlotOf(const std::vector<std::uint32_t>& slots, const std::vector<ManifestFile>& files,
                   std::string_view name)
{
    const std::size_t mask = slots.size() - 1;
    std::size_t at = HashOf(name) & mask;
    while (slots[at] != 0 && files[slots[at] - 1].name != name)
        at = (at + 1) & mask;
    return at;
}

// Adds files[position] unless an earlier file has its name; the position
// of that one then, else npos.
std::size_t AddName(std::vector<std::uint32_t>& slots, const std::vector<ManifestFile>& files, std::size_t position)
{
    const std::size_t at = SlotOf(slots, files, files[position].name);
    if (slots[at] != 0)
        return slots[at] - 1;
    slots[at] = static_cast<std::uint32_t>(position + 1);
    return std::string_view::npos;
}

// Strict decimal: digits only, no leading zero but in "0", within uint64.
bool ReadDecimal(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || (text[0] == '0' && text.size() > 1))
        return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A file of the server folder: no folder part, nothing hidden, no "." or
// "..", nothing a file system of either platform would read otherwise.
bool IsFileName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name[0] != '.' &&
           std::all_of(name.begin(), name.end(), IsNameChar);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// the reverse. Years count from March so that the leap day ends a year;
// eras are the 400-year cycles of 146097 days.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153; // months from March
    day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

unsigned DaysInMonth(std::int64_t year, unsigned month)
{
    static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstSecond = 0; // 1970-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = DaysFromCivil(10000, 1, 1) * kSecondsPerDay - 1; // 9999-12-31T23:59:59Z
static_assert(DaysFromCivil(1970, 1, 1) == 0 && kLastSecond == 253402300799);

void AppendDigits(std::string& out, std::int64_t value, int width)
{
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

// The value of width digits at text[at], -1 when one is not a digit.
int DigitsAt(std::string_view text, std::size_t at, std::size_t width)
{
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string LineError(std::size_t line, std::string_view what)
{
    return "line " + std::to_string(line) + ": " + std::string(what);
}

// Splits a file line's fields after "file ": exactly three, separated by
// one space each.
bool SplitFields(std::string_view rest, std::array<std::string_view, 3>& fields)
{
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos)
            return false;
        fields[i] = rest.substr(0, space);
        rest.remove_prefix(space + 1);
    }
    if (rest.find(' ') != std::string_view::npos)
        return false;
    fields[2] = rest;
    return true;
}

} // namespace

Manifest::NameIndex& Manifest::NameIndex::operator=(const NameIndex&)
{
    const std::lock_guard lock(mutex);
    slots.clear();
    data = nullptr;
    size = 0;
    return *this;
}

const ManifestFile* Manifest::Find(std::string_view name) const
{
    const std::lock_guard lock(m_index.mutex);
    if (m_index.data != files.data() || m_index.size != files.size() || (m_index.slots.empty() && !files.empty())) {
        m_index.slots = EmptySlots(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            AddName(m_index.slots, files, i);
        m_index.data = files.data();
        m_index.size = files.size();
    }
    if (m_index.slots.empty())
        return nullptr;
    const std::uint32_t slot = m_index.slots[SlotOf(m_index.slots, files, name)];
    return slot == 0 ? nullptr : &files[slot - 1];
}

std::string ManifestText(const Manifest& manifest)
{
    std::string text;
    text.reserve(64 + manifest.files.size() * 100);
    text += kFirstLine;
    text += "\nserial ";
    text += std::to_string(manifest.serial);
    text += "\nexpires ";
    text += UtcText(manifest.expires);
    text += '\n';
    for (const ManifestFile& file : manifest.files) {
        text += "file ";
        text += file.name;
        text += ' ';
        text += std::to_string(file.size);
        text += ' ';
        text += DigestHex(file.sha256);
        text += '\n';
    }
    return text;
}

bool ReadManifest(std::string_view text, Manifest& manifest, std::string& error)
{
    if (text.size() > kMaxManifestBytes) {
        error = "larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return false;
    }
    const std::size_t lineCount = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::uint64_t serial = 0;
    std::int64_t expires = 0;
    std::vector<ManifestFile> files;
    std::vector<std::uint32_t> slots;

    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size() || number < 3) {
        ++number;
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            error = LineError(number, start < text.size() ? "no line end" : "missing");
            return false;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.find('\r') != std::string_view::npos) {
            error = LineError(number, "a carriage return (lines end with LF alone)");
            return false;
        }
        if (number == 1) {
            if (line != kFirstLine) {
                error = LineError(number, "not \"" + std::string(kFirstLine) + "\"");
                return false;
            }
        } else if (number == 2) {
            if (!line.starts_with("serial ") || !ReadDecimal(line.substr(7), serial)) {
                error = LineError(number, "not \"serial\" and a decimal number");
                return false;
            }
        } else if (number == 3) {
            if (!line.starts_with("expires ") || !ReadUtcText(line.substr(8), expires)) {
                error = LineError(number, "not \"expires\" and a time YYYY-MM-DDTHH:MM:SSZ");
                return false;
            }
            // Room for as many files as lines follow, and no more than may.
            const std::size_t fileLines = std::min(lineCount - 3, kMaxManifestFiles);
            files.reserve(fileLines);
            slots = EmptySlots(fileLines);
        } else {
            std::array<std::string_view, 3> fields;
            if (!line.starts_with("file ") || !SplitFields(line.substr(5), fields)) {
                error = LineError(number, "not \"file\", a name, a size and a SHA-256, one space apart");
                return false;
            }
            if (files.size() == kMaxManifestFiles) {
                error = LineError(number, "more than " + std::to_string(kMaxManifestFiles) + " files");
                return false;
            }
            ManifestFile file;
            if (!IsFileName(fields[0])) {
                error = LineError(number, "not a file name of [A-Za-z0-9._-], 1 to 255 long, not starting with '.'");
                return false;
            }
            if (!ReadDecimal(fields[1], file.size)) {
                error = LineError(number, "the size is not a decimal number");
                return false;
            }
            if (!ReadDigestHex(fields[2], file.sha256)) {
                error = LineError(number, "the SHA-256 is not 64 lower-case hex digits");
                return false;
            }
            file.name = fields[0];
            files.push_back(std::move(file));
            const std::size_t earlier = AddName(slots, files, files.size() - 1);
            if (earlier != std::string_view::npos) {
                error = LineError(number, "\"" + files.back().name + "\" is listed on line " +
                                              std::to_string(earlier + 4) + " already");
                return false;
            }
        }
    }

    manifest.serial = serial;
    manifest.expires = expires;
    manifest.files = std::move(files);
    const std::lock_guard lock(manifest.m_index.mutex);
    manifest.m_index.slots = std::move(slots);
    manifest.m_index.data = manifest.files.data();
    manifest.m_index.size = manifest.files.size();
    return true;
}

std::string UtcText(std::int64_t seconds)
{
    seconds = std::clamp(seconds, kFirstSecond, kLastSecond);
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t inDay = seconds % kSecondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    std::string text;
    text.reserve(20);
    AppendDigits(text, year, 4);
    text += '-';
    AppendDigits(text, month, 2);
    text += '-';
    AppendDigits(text, day, 2);
    text += 'T';
    AppendDigits(text, inDay / 3600, 2);
    text += ':';
    AppendDigits(text, inDay / 60 % 60, 2);
    text += ':';
    AppendDigits(text, inDay % 60, 2);
    text += 'Z';
    return text;
}

bool ReadUtcText(std::string_view text, std::int64_t& seconds)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    const int year = DigitsAt(text, 0, 4);
    const int month = DigitsAt(text, 5, 2);
    const int day = DigitsAt(text, 8, 2);
    const int hour = DigitsAt(text, 11, 2);
    const int minute = DigitsAt(text, 14, 2);
    const int second = DigitsAt(text, 17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
              hour * 3600 + minute * 60 + second;
    return true;
}

std::string DigestHex(const platform::Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool ReadDigestHex(std::string_view text, platform::Sha256Digest& digest)
{
    if (text.size() != digest.size() * 2)
        return false;
    platform::Sha256Digest read{};
    for (std::size_t i = 0; i < read.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        read[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    digest = read;
    return true;
}

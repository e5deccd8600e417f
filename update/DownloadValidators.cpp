#include "update/DownloadValidators.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "settings/RecordFile.h"

#include <vector>

namespace {

constexpr const char* kRecordName = "updater.download.txt";
constexpr std::size_t kMaxValidator = 256;
// More lines than a folder of volumes needs; the rest is not read.
constexpr std::size_t kMaxLines = 10000;

struct Line {
    std::string name;
    std::string validator;
};

std::vector<Line> ReadLines()
{
    std::vector<Line> lines;
    platform::CTextFile file;
    if (!file.Open(InstallFolder() + kRecordName, platform::CTextFile::modeRead))
        return lines;
    try {
        std::string text;
        while (lines.size() < kMaxLines && file.ReadString(text, 1024)) {
            const std::size_t tab = text.find('\t');
            if (tab == std::string::npos || tab == 0 || tab + 1 == text.size())
                continue;
            lines.push_back({text.substr(0, tab), text.substr(tab + 1)});
        }
        file.Close();
    } catch (const platform::CFileException&) {
        file.Abort();
    }
    return lines;
}

bool Printable(const std::string& text)
{
    if (text.empty() || text.size() > kMaxValidator)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

std::string RecordedValidator(const std::string& name)
{
    for (const Line& line : ReadLines())
        if (line.name == name)
            return Printable(line.validator) ? line.validator : std::string();
    return {};
}

bool RecordValidator(const std::string& name, const std::string& validator)
{
    std::string before;
    std::string after;
    for (const Line& line : ReadLines()) {
        before += line.name + '\t' + line.validator + '\n';
        if (line.name != name && platform::GetFileSize(InstallFolder() + line.name))
            after += line.name + '\t' + line.validator + '\n';
    }
    if (!validator.empty())
        after += name + '\t' + validator + '\n';
    if (after == before)
        return true;
    if (after.empty())
        return platform::DeleteFile(InstallFolder() + kRecordName);
    if (ReplaceRecordFile(InstallFolder(), InstallFolder() + kRecordName, after) != RecordWrite::Done) {
        LogPrintf("%s: the validator of %s could not be recorded", kRecordName, name.c_str());
        return false;
    }
    return true;
}

void ForgetGoneValidators()
{
    // A line of a file that is gone is dropped by any new record; recording
    // nothing under an empty name writes only what is left.
    RecordValidator(std::string(), std::string());
}

std::string ValidatorOf(const std::string& etag, const std::string& lastModified)
{
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && Printable(etag))
        return etag;
    return Printable(lastModified) ? lastModified : std::string();
}

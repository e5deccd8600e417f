#include "settings/Option.h"

#include "core/FatalError.h"
#include "core/Installation.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/TextFile.h"
#include "settings/Config.h"
#include "xml/XmlNode.h"

namespace {

constexpr std::size_t kMaxOptionSize = 1024 * 1024;

std::string OptionPath() { return InstallFolder() + "updater.option.xml"; }

bool HasDigitOne(const XmlAttribute& attribute) { return attribute.m_value.find('1') != std::string::npos; }

} // namespace

OptionValues& Options()
{
    static OptionValues values;
    return values;
}

void LoadOptions()
{
    Options().DirectlyRun = false;
    Options().WindowMode = false;

    std::string text;
    {
        platform::CTextFile file;
        if (!file.Open(OptionPath(), platform::CTextFile::modeRead)) {
            SaveOptions();
            return;
        }
        try {
            std::string line;
            while (file.ReadString(line, kMaxOptionSize)) {
                text += line;
                if (text.size() > kMaxOptionSize)
                    FatalError(ConfigText("UpdaterOptionXMLError"), 34);
            }
            file.Close();
        } catch (const platform::CFileException& error) {
            file.Abort();
            platform::ReportFileError(error);
            FatalError(ConfigText("UpdaterOptionXMLError"), 34);
        }
    }

    XmlNode root;
    XmlParseOptions options;
    root.Load(text, options);
    if (options.errorOccurred)
        FatalError(ConfigText("UpdaterOptionXMLError"), 34);

    const XmlAttribute* directlyRun = root.FindAttribute("DirectlyRun");
    if (!directlyRun)
        FatalError(ConfigText("UpdaterOptionXMLError"), 37);
    if (HasDigitOne(*directlyRun))
        Options().DirectlyRun = true;

    const XmlAttribute* windowMode = root.FindAttribute("WindowMode");
    if (!windowMode)
        FatalError(ConfigText("UpdaterOptionXMLError"), 42);
    if (HasDigitOne(*windowMode))
        Options().WindowMode = true;
}

void SaveOptions()
{
    XmlNode root;
    root.Load("<Option></Option>", DefaultParseOptions);
    if (!root.AppendAttribute("DirectlyRun", Options().DirectlyRun ? "1" : "0"))
        FatalError(ConfigText("UpdaterOptionXMLError"), 58);
    if (!root.AppendAttribute("WindowMode", Options().WindowMode ? "1" : "0"))
        FatalError(ConfigText("UpdaterOptionXMLError"), 61);

    // The file is never cut in place: a process killed between the cut and
    // the write would leave an empty file, refused at every start. The new
    // text is written beside it, flushed and renamed over it in one step.
    const std::string path = OptionPath();
    const std::string fresh = path + ".new";
    // A file that could not be written where it stands is still refused.
    const std::uint32_t attributes = platform::GetFileAttributes(path);
    const bool writable = attributes == platform::INVALID_FILE_ATTRIBUTES ||
                          (attributes & (platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_READONLY)) == 0;
    platform::CTextFile file;
    if (!writable || !file.Open(fresh, platform::CTextFile::modeWrite))
        FatalError(ConfigText("CannotOpenUpdaterOptionXML"), 65);
    try {
        file.WriteString(root.GetXml(DefaultWriteOptions));
        file.Close();
    } catch (const platform::CFileException& error) {
        // Not fatal: the options in memory stay as the player set them, the
        // file as it was.
        file.Abort();
        platform::DeleteFile(fresh);
        platform::ReportFileError(error);
        return;
    }
    if (!platform::FlushFile(fresh) || !platform::MoveFileEx(fresh, path, platform::MOVEFILE_REPLACE_EXISTING) ||
        !platform::FlushDirectory(InstallFolder())) {
        const std::uint32_t error = platform::GetLastError();
        platform::DeleteFile(fresh);
        platform::ReportFileError(
            platform::CFileException(platform::CFileException::CauseFromError(error), error, path));
    }
}

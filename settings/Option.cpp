#include "settings/Option.h"

#include "core/FatalError.h"
#include "core/Installation.h"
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

    platform::CTextFile file;
    if (!file.Open(OptionPath(), platform::CTextFile::modeWrite))
        FatalError(ConfigText("CannotOpenUpdaterOptionXML"), 65);
    try {
        file.WriteString(root.GetXml(DefaultWriteOptions));
        file.Close();
    } catch (const platform::CFileException& error) {
        // Not fatal: the options in memory stay as the player set them.
        file.Abort();
        platform::ReportFileError(error);
    }
}

#include "settings/Config.h"

#include "core/FatalError.h"
#include "core/Installation.h"
#include "core/Log.h"
#include "platform/CodePage.h"
#include "platform/TextFile.h"
#include "settings/ConfigEncoding.h"
#include "xml/XmlNode.h"

#include <array>

namespace {

enum class Entry { Url, String };

struct KeyInfo {
    const char* key;
    Entry entry;
    int code;
};

// In the order in which they are read and tested.
constexpr std::array<KeyInfo, 43> kKeys{{
    {"Revisions", Entry::Url, 147},
    {"Notice", Entry::Url, 148},
    {"Home", Entry::Url, 149},
    {"Checking", Entry::String, 151},
    {"Prepairing", Entry::String, 152},
    {"Downloading", Entry::String, 153},
    {"Updating", Entry::String, 154},
    {"Repairing", Entry::String, 155},
    {"Arranging", Entry::String, 156},
    {"Extracting", Entry::String, 157},
    {"Merging", Entry::String, 158},
    {"MergingWarning", Entry::String, 159},
    {"Complete", Entry::String, 160},
    {"Fail", Entry::String, 161},
    {"Close", Entry::String, 162},
    {"Cancel", Entry::String, 163},
    {"Start", Entry::String, 164},
    {"DirectlyRun", Entry::String, 165},
    {"WindowMode", Entry::String, 166},
    {"CancelQuestion", Entry::String, 167},
    {"Option", Entry::String, 168},
    {"Update", Entry::String, 169},
    {"Block_msnshell", Entry::String, 170},
    {"Notice_msnshell", Entry::String, 171},
    {"UpdaterConfigXMLNotExist", Entry::String, 172},
    {"UpdaterConfigXMLError", Entry::String, 173},
    {"UpdaterRevisionTxtNotExist", Entry::String, 174},
    {"FailedFlashPlayerInit", Entry::String, 175},
    {"DuplicatedRunImpossible", Entry::String, 176},
    {"CannotRunVh_exe", Entry::String, 177},
    {"UpdaterOptionXMLError", Entry::String, 178},
    {"CannotOpenUpdaterOptionXML", Entry::String, 179},
    {"PrefixError", Entry::String, 180},
    {"CannotOpenFlashOCX", Entry::String, 181},
    {"FailedConnectServer", Entry::String, 182},
    {"FailedDownLoadList", Entry::String, 183},
    {"FailedAnalysisDownLoadList", Entry::String, 184},
    {"FailedDownLoadFile", Entry::String, 185},
    {"FailedUpdateFile", Entry::String, 186},
    {"BadZipFileReDownLoad", Entry::String, 187},
    {"Bad_IPF_File", Entry::String, 188},
    {"FailedDownLoadPrepareList", Entry::String, 189},
    {"FailedAnalyDnLoadPrepareList", Entry::String, 190},
}};

struct OptionalKey {
    const char* key;
    const char* fallback; // the text when the file gives none (or gives "")
};

// Entries an installation may give and need not: the labels of the buttons
// of boxes shown in the skin page (else they follow the player's language),
// the public key of a signed patch server (none: the server is not
// checked), and the boxes that refuse what its operator did not sign.
constexpr std::array<OptionalKey, 9> kOptionalKeys{{
    {"ButtonYes", ""},
    {"ButtonNo", ""},
    {"ButtonOK", ""},
    {"PublicKey", ""},
    {"SignatureMissing",
     "The patch server did not send its signature, so its update cannot be trusted. Nothing was changed. "
     "Please try again later, or contact the game's support."},
    {"SignatureInvalid",
     "The patch server's files are not signed by the publisher of this game. Nothing was changed. "
     "Please contact the game's support."},
    {"SignatureExpired",
     "The patch server's signature has expired. Nothing was changed. Please try again later, or check "
     "that your computer's date is right."},
    {"SignatureReplayed",
     "The patch server offers an older update than this installation has already accepted. Nothing was "
     "changed. Please try again later, or contact the game's support."},
    {"SignedFileMismatch",
     "A file of the patch server does not match the publisher's signature. Nothing was changed. Please "
     "try again later, or contact the game's support."},
}};

// A settings file larger than this is not ours; reading it whole could
// exhaust the memory.
constexpr std::size_t kMaxConfigSize = 16 * 1024 * 1024;

// The compulsory keys' values, then the optional ones'.
std::array<std::string, kKeys.size() + kOptionalKeys.size()>& Values()
{
    static std::array<std::string, kKeys.size() + kOptionalKeys.size()> values;
    return values;
}

int IndexOf(std::string_view key)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (key == kKeys[i].key)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < kOptionalKeys.size(); ++i)
        if (key == kOptionalKeys[i].key)
            return static_cast<int>(kKeys.size() + i);
    return -1;
}

std::string& Value(std::string_view key) { return Values()[static_cast<std::size_t>(IndexOf(key))]; }

} // namespace

const char* const kConfigMissingText = "There is not a updater.config.xml. Reinstall Varnholt!";
const char* const kConfigVersionText = "The version of updater.config.xml is not right. Reinstall Varnholt!";

std::optional<std::string> LookupKey(const std::vector<const XmlNode*>& entries, std::string_view key)
{
    for (const XmlNode* entry : entries) {
        const XmlAttribute* keyAttribute = entry->FindAttribute("Key");
        if (!keyAttribute || keyAttribute->m_value != key)
            continue;
        const XmlAttribute* value = entry->FindAttribute("Value");
        return value ? value->m_value : std::string();
    }
    return std::nullopt;
}

void LoadConfig()
{
    Value("UpdaterConfigXMLNotExist") = kConfigMissingText;

    std::string text;
    {
        platform::CTextFile file;
        if (!file.Open(InstallFolder() + "updater.config.xml", platform::CTextFile::modeRead))
            FatalError(Value("UpdaterConfigXMLNotExist"), 78);
        try {
            std::string line;
            while (file.ReadString(line, kMaxConfigSize)) {
                text += line;
                if (text.size() > kMaxConfigSize)
                    FatalError(Value("UpdaterConfigXMLNotExist"), 93);
            }
            file.Close();
        } catch (const platform::CFileException&) {
            // Unreadable is no better than missing.
            file.Abort();
            FatalError(Value("UpdaterConfigXMLNotExist"), 78);
        }
    }

    if (const int codePage = DeclaredCodePage(text)) {
        const int before = platform::GetCodePage();
        // The installation folder was named in the code page of the start;
        // where names reach the system through the code page, it must be
        // named in the new one as well.
        const std::string folder = platform::NameInCodePage(InstallFolder(), before, codePage);
        if (!folder.empty() || InstallFolder().empty()) {
            platform::SetCodePage(codePage);
            SetInstallFolder(folder);
        } else {
            LogPrintf("the installation folder cannot be named in code page %d: texts stay in code page %d",
                      codePage, before);
        }
    }

    XmlNode root;
    XmlParseOptions options;
    root.Load(text, options);
    if (options.errorOccurred)
        FatalError(Value("UpdaterConfigXMLNotExist"), 93);

    const XmlNode& constRoot = root;
    const std::vector<const XmlNode*> urls = constRoot.FindChildren("URL");
    const std::vector<const XmlNode*> strings = constRoot.FindChildren("String");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto& entries = kKeys[i].entry == Entry::Url ? urls : strings;
        Values()[i] = LookupKey(entries, kKeys[i].key).value_or(std::string());
    }
    for (std::size_t i = 0; i < kOptionalKeys.size(); ++i) {
        std::string value = LookupKey(strings, kOptionalKeys[i].key).value_or(std::string());
        Values()[kKeys.size() + i] = value.empty() ? kOptionalKeys[i].fallback : std::move(value);
    }

    if (Value("UpdaterConfigXMLError").empty())
        Value("UpdaterConfigXMLError") = kConfigVersionText;

    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (Values()[i].empty())
            FatalError(Value("UpdaterConfigXMLError"), kKeys[i].code);
}

const std::string& ConfigText(std::string_view key)
{
    static const std::string empty;
    const int index = IndexOf(key);
    return index < 0 ? empty : Values()[static_cast<std::size_t>(index)];
}

void SetConfigText(std::string_view key, std::string value)
{
    const int index = IndexOf(key);
    if (index >= 0)
        Values()[static_cast<std::size_t>(index)] = std::move(value);
}

std::vector<std::string> ConfigKeys()
{
    std::vector<std::string> keys;
    for (const auto& info : kKeys)
        keys.emplace_back(info.key);
    return keys;
}

int ConfigKeyCode(std::string_view key)
{
    const int index = IndexOf(key);
    return index < 0 || static_cast<std::size_t>(index) >= kKeys.size() ? 0 : kKeys[static_cast<std::size_t>(index)].code;
}

bool IsUrlKey(std::string_view key)
{
    const int index = IndexOf(key);
    return index >= 0 && static_cast<std::size_t>(index) < kKeys.size() &&
           kKeys[static_cast<std::size_t>(index)].entry == Entry::Url;
}

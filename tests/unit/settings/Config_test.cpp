#include "settings/Config.h"

#include "platform/CodePage.h"
#include "tests/support/AppTest.h"
#include "xml/XmlNode.h"

using apptest::BoxPattern;
using apptest::ShippedConfig;
using apptest::WithoutKey;
using apptest::WithValue;

namespace {

class ConfigTest : public apptest::AppTest {
protected:
    void WriteConfig(const std::string& xml) const { Write("updater.config.xml", xml); }
};

const std::string kOwnErrorText = "updater.config.xml is not complete. Reinstall Varnholt!";

} // namespace

TEST_F(ConfigTest, TheShippedFileFillsAllFortyThreeKeysInTableOrder)
{
    WriteConfig(ShippedConfig());
    LoadConfig();
    const std::vector<std::string> keys = ConfigKeys();
    ASSERT_EQ(keys.size(), 43u);
    int expected = 147;
    for (const auto& key : keys) {
        EXPECT_FALSE(ConfigText(key).empty()) << key;
        EXPECT_EQ(ConfigKeyCode(key), expected) << key;
        expected += expected == 149 ? 2 : 1; // 150 is not used
    }
    EXPECT_EQ(expected, 191);
    EXPECT_TRUE(IsUrlKey("Home"));
    EXPECT_FALSE(IsUrlKey("Checking"));
    EXPECT_EQ(ConfigText("Revisions"), "http://127.0.0.1:8080/patch/");
    EXPECT_EQ(ConfigText("Block_msnshell"), "msnshell.exe");
    EXPECT_EQ(ConfigText("NoSuchKey"), "");
}

TEST_F(ConfigTest, RefusalsShowTheirTextAndCode)
{
    const std::string full = ShippedConfig();
    struct Case {
        const char* name;
        std::string xml; // empty name of a case without a file: see below
        std::string text;
        int code;
    } cases[] = {
        {"empty file", "", kConfigVersionText, 147},
        {"no markup", "just words", kConfigVersionText, 147},
        {"root without entries", "<Config></Config>", kConfigVersionText, 147},
        {"not well-formed", "<Config><String Key=\"Checking\" Value=\"x\"></Config>", kConfigMissingText, 93},
        {"Checking missing", WithoutKey(full, "Checking"), kOwnErrorText, 151},
        {"own error text missing too", WithoutKey(WithoutKey(full, "Checking"), "UpdaterConfigXMLError"),
         kConfigVersionText, 151},
        {"key in other letter case", WithValue(full, "Fail", "x").replace(full.find("Key=\"Fail\""), 10, "Key=\"fail\""),
         kOwnErrorText, 161},
        {"empty value", WithValue(full, "Fail", ""), kOwnErrorText, 161},
        {"address as a String entry",
         [&] {
             std::string xml = full;
             const std::size_t at = xml.find("<URL Key=\"Revisions\"");
             xml.replace(at, 4, "<String");
             return xml;
         }(),
         kOwnErrorText, 147},
        {"text as a URL entry",
         [&] {
             std::string xml = full;
             const std::size_t at = xml.find("<String Key=\"Checking\"");
             xml.replace(at, 7, "<URL");
             return xml;
         }(),
         kOwnErrorText, 151},
        {"entry nested deeper",
         [&] {
             std::string xml = WithoutKey(full, "Home");
             xml.replace(xml.find("</Config>"), 9, "<Group><URL Key=\"Home\" Value=\"h\" /></Group></Config>");
             return xml;
         }(),
         kOwnErrorText, 149},
        {"entry without Value",
         [&] {
             std::string xml = full;
             const std::size_t at = xml.find("Value=\"Checking the installation\"");
             xml.erase(at, std::string("Value=\"Checking the installation\"").size());
             return xml;
         }(),
         kOwnErrorText, 151},
    };
    for (const auto& c : cases) {
        WriteConfig(c.xml);
        EXPECT_EXIT(LoadConfig(), testing::ExitedWithCode(1), BoxPattern(c.text, c.code)) << c.name;
    }
}

TEST_F(ConfigTest, AMissingFileShowsTheBuiltInText)
{
    EXPECT_EXIT(LoadConfig(), testing::ExitedWithCode(1), BoxPattern(kConfigMissingText, 78));
}

TEST_F(ConfigTest, EachMissingKeyHasItsOwnCode)
{
    const std::string full = ShippedConfig();
    for (const auto& key : ConfigKeys()) {
        if (key == "UpdaterConfigXMLError")
            continue;
        WriteConfig(WithoutKey(full, key));
        EXPECT_EXIT(LoadConfig(), testing::ExitedWithCode(1), BoxPattern(kOwnErrorText, ConfigKeyCode(key))) << key;
    }
}

TEST_F(ConfigTest, WithoutItsOwnErrorTextTheFileStillLoads)
{
    WriteConfig(WithoutKey(ShippedConfig(), "UpdaterConfigXMLError"));
    LoadConfig();
    EXPECT_EQ(ConfigText("UpdaterConfigXMLError"), kConfigVersionText);
    EXPECT_EQ(ConfigText("UpdaterConfigXMLNotExist"), "updater.config.xml is missing. Reinstall Varnholt!");
}

TEST_F(ConfigTest, ValuesPassThroughTheParser)
{
    std::string xml = ShippedConfig();
    xml = WithValue(xml, "Checking", "a\\b");
    xml = WithValue(xml, "Fail", "c\\\\d");
    xml = WithValue(xml, "Close", "x &amp; y &lt;z&gt;");
    xml = WithValue(xml, "Start", "one\r\ntwo");
    // A duplicate later in the file does not count.
    xml.replace(xml.find("</Config>"), 9, "<String Key=\"Cancel\" Value=\"second\" /></Config>");
    WriteConfig(xml);
    LoadConfig();
    EXPECT_EQ(ConfigText("Checking"), "ab");
    EXPECT_EQ(ConfigText("Fail"), "c\\d");
    EXPECT_EQ(ConfigText("Close"), "x & y <z>");
    EXPECT_EQ(ConfigText("Start"), "onetwo");
    EXPECT_EQ(ConfigText("Cancel"), "Cancel");
}

TEST_F(ConfigTest, AnotherCodePageIsKeptByteForByte)
{
    const int saved = platform::GetCodePage();
    const std::string korean = testsupport::ReadFile(std::string(VH_SOURCE_DIR) + "/res/updater.config.ko.xml");
    WriteConfig(korean);
    LoadConfig();
    EXPECT_EQ(platform::GetCodePage(), 949);
    // "실패" in code page 949.
    EXPECT_EQ(ConfigText("Fail"), "\xBD\xC7\xC6\xD0");
    EXPECT_EQ(platform::ToUtf8(ConfigText("Fail")), "\xEC\x8B\xA4\xED\x8C\xA8");
    for (const auto& key : ConfigKeys())
        EXPECT_NE(korean.find("Value=\"" + ConfigText(key) + "\""), std::string::npos) << key;
    platform::SetCodePage(saved);
}

TEST(LookupKey, FirstEntryWithTheExactKeyWins)
{
    XmlNode root;
    XmlParseOptions options;
    root.Load("<C><S Value=\"no key\"/><S Key=\"k\" Value=\"1\"/><S Key=\"K\" Value=\"2\"/><S Key=\"k\" Value=\"3\"/>"
              "<S Key=\"v\"/></C>",
              options);
    const XmlNode& constRoot = root;
    const auto entries = constRoot.FindChildren("S");
    EXPECT_EQ(LookupKey(entries, "k"), "1");
    EXPECT_EQ(LookupKey(entries, "K"), "2");
    EXPECT_EQ(LookupKey(entries, "v"), "");
    EXPECT_EQ(LookupKey(entries, "none"), std::nullopt);
}

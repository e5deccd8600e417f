#include "ui/BoxLabels.h"

#include "platform/CodePage.h"
#include "settings/Config.h"

CSkinHost::BoxLabels ChooseBoxLabels()
{
    CSkinHost::BoxLabels labels; // English
    if (platform::MessageLanguage() == "ko") {
        labels.yes = "\xEC\x98\x88";                         // 예
        labels.no = "\xEC\x95\x84\xEB\x8B\x88\xEC\x9A\x94";  // 아니요
        labels.ok = "\xED\x99\x95\xEC\x9D\xB8";              // 확인
    }
    const auto configured = [](const char* key, std::string& label) {
        const std::string& text = ConfigText(key);
        if (!text.empty())
            label = platform::ToUtf8(text);
    };
    configured("ButtonYes", labels.yes);
    configured("ButtonNo", labels.no);
    configured("ButtonOK", labels.ok);
    return labels;
}

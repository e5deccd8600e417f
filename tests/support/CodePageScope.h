// Sets the process code page for a test and puts the earlier one back.
#pragma once

#include "platform/CodePage.h"

namespace testsupport {

class CodePageScope {
public:
    explicit CodePageScope(int codePage) : m_saved(platform::GetCodePage()) { platform::SetCodePage(codePage); }
    ~CodePageScope() { platform::SetCodePage(m_saved); }
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

private:
    int m_saved;
};

} // namespace testsupport

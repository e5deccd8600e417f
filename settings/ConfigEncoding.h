// The code page a settings text declares for itself.
#pragma once

#include <string_view>

// The code page named by the encoding of the XML declaration at the start of
// text (<?xml version="1.0" encoding="CP949"?>): 65001 for UTF-8, 949 for
// EUC-KR/CP949/UHC, and the others the code-page facility knows. 0 when
// there is no declaration, no encoding in it, or a name it does not know.
int DeclaredCodePage(std::string_view text);

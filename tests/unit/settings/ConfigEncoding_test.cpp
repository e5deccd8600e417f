#include "settings/ConfigEncoding.h"

#include <gtest/gtest.h>

TEST(DeclaredCodePage, ReadsTheEncodingOfTheDeclaration)
{
    struct Case {
        const char* text;
        int codePage;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"CP949\"?><Config/>", 949},
        {"\r\n  <?XML version='1.0' encoding = 'euc-kr' ?>", 949},
        {"<?xml version=\"1.0\" encoding=\"ks_c_5601-1987\"?>", 949},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 65001},
        {"\xEF\xBB\xBF<Config/>", 65001},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 932},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", 1252},
        {"<?xml version=\"1.0\" encoding=\"klingon\"?>", 0},
        {"<?xml version=\"1.0\"?><Config encoding=\"CP949\"/>", 0},
        {"<?xml version=\"1.0\" encoding=\"\"?>", 0},
        {"<?xml version=\"1.0\" encoding=\"CP949", 0},
        {"<Config/>", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeclaredCodePage(c.text), c.codePage) << c.text;
}

#include "format/WorkingName.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkingNameTest, SuffixesAnywhereWithoutRegardToCase)
{
    EXPECT_TRUE(HasWorkingSuffix("x.backup.dat", ".backup"));
    EXPECT_TRUE(HasWorkingSuffix("X.BACKUP", ".backup"));
    EXPECT_FALSE(HasWorkingSuffix("xbackup", ".backup"));
    EXPECT_EQ(ReplaceWorkingSuffix("DATA.BACKUP", ".backup", ""), "DATA");
    EXPECT_EQ(ReplaceWorkingSuffix("a.backup.b.Backup", ".backup", ".arrange"), "a.arrange.b.arrange");
    EXPECT_EQ(ReplaceWorkingSuffix("plain", ".backup", ".arrange"), "plain");
}

} // namespace

/*
 * Checks the tool's argument parsing: byte sizes with an optional k, m or g suffix in either case,
 * revision numbers, and the split of a command line into named options, flags and positional
 * words. Each bad input must throw CToolError.
 */
#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/ToolError.h"

#include <gtest/gtest.h>

using namespace vhpatch;

TEST(ArgumentsTest, SizesInBytesOrWithASuffix)
{
    const std::pair<const char*, std::uint64_t> good[] = {
        {"65536", 65536}, {"64k", 65536}, {"64K", 65536}, {"100m", 100ull << 20}, {"2g", 2ull << 30}, {"0", 0},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(ParseSize("--volume-size", text), value) << text;
    // These must all throw: empty text, a suffix alone, an unknown suffix, a sign, a fraction, a
    // number past 64 bits, and a value that overflows only once scaled (17179869184 is 2^34, so
    // 2^34 g is 2^64 bytes).
    for (const char* bad : {"", "k", "12x", "-5", "1.5m", "99999999999999999999", "17179869184g"})
        EXPECT_THROW(ParseSize("--volume-size", bad), CToolError) << bad;
}

TEST(ArgumentsTest, RevisionsArePlainPositiveNumbers)
{
    EXPECT_EQ(ParseRevision("r", "1"), 1u);
    EXPECT_EQ(ParseRevision("r", "2147483647"), 2147483647u);
    // The accepted range is 1 to 2147483647. Zero, any sign, leading space, trailing letters and
    // 2147483648 are refused.
    for (const char* bad : {"", "0", "-1", "+5", "12a", " 12", "2147483648", "99999999999"})
        EXPECT_THROW(ParseRevision("r", bad), CToolError) << bad;
}

TEST(ArgumentsTest, OptionsFlagsAndPositionals)
{
    // The lone "--" ends option parsing, so the word after it stays positional even though it
    // starts with "--". "--new=B" and "--old A" give the same kind of value.
    const CArguments a({"--old", "A", "--new=B", "x", "--prepare", "--", "--not-an-option"}, {"old", "new"},
                       {"prepare"});
    EXPECT_EQ(a.Value("old"), "A");
    EXPECT_EQ(a.Required("new"), "B");
    EXPECT_TRUE(a.Flag("prepare"));
    EXPECT_FALSE(a.Help());
    EXPECT_EQ(a.Positionals(), (std::vector<std::string>{"x", "--not-an-option"}));
    EXPECT_THROW(a.Required("out"), CToolError);
    EXPECT_TRUE(CArguments({"-h"}, {}, {}).Help());

    // Refused in turn: an unlisted name, an option with no value, an option given twice, a value
    // attached to a flag, and a short option other than -h.
    const std::vector<std::vector<std::string>> bad = {
        {"--unknown"}, {"--old"}, {"--old", "a", "--old", "b"}, {"--prepare=yes"}, {"-x"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(CArguments(args, {"old"}, {"prepare"}), CToolError) << args[0];
}

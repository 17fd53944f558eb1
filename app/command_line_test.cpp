/*
 * Checks the parser on plain names and numbers, without starting the tool. The tests go through
 * parse(), which puts a program name in front, since parsing starts at argv[1], and passes no
 * error string.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool parse(std::vector<const char*> args, RunSettings* out) {
  args.insert(args.begin(), "mirtel");
  return parseCommandLine(int(args.size()), args.data(), out);
}

TEST(ParseCommandLine, UsageWhenTooFewOrQuestionMark) {
  RunSettings c;
  EXPECT_FALSE(parse({}, &c));
  EXPECT_FALSE(parse({"?"}, &c));
  EXPECT_FALSE(parse({"a.bmp"}, &c));
  EXPECT_FALSE(parse({"a.bmp", "b.bmp"}, &c));
  EXPECT_FALSE(parse({"?", "a.bmp", "b.bmp"}, &c));
  // Only an exact "?" in first place asks for the usage text.
  EXPECT_TRUE(parse({"??", "a.bmp", "b.bmp"}, &c));
  EXPECT_TRUE(parse({"a.bmp", "?", "b.bmp"}, &c));
}

TEST(ParseCommandLine, NamesDefaultsAndNumbers) {
  struct Case {
    std::vector<const char*> args;
    double lambda, sigma;
  };
  // "abc" counts as 1.0, and arguments after the fifth are ignored.
  const Case cases[] = {
      {{"i.bmp", "s.bmp", "r.bmp"}, 1.0, 1.0},
      {{"i.bmp", "s.bmp", "r.bmp", "2"}, 2.0, 1.0},
      {{"i.bmp", "s.bmp", "r.bmp", "abc", "0.5"}, 1.0, 0.5},
      {{"i.bmp", "s.bmp", "r.bmp", "3", "4", "5", "6"}, 3.0, 4.0},
  };
  for (const Case& c : cases) {
    RunSettings line;
    ASSERT_TRUE(parse(c.args, &line));
    EXPECT_EQ(line.imageName, "i.bmp");
    EXPECT_EQ(line.seedName, "s.bmp");
    EXPECT_EQ(line.resultName, "r.bmp");
    // value_or hides whether the number was unset or given as 1.0; both pass here.
    EXPECT_EQ(line.lambda.value_or(1.0), c.lambda) << c.args.size();
    EXPECT_EQ(line.sigma.value_or(1.0), c.sigma) << c.args.size();
  }
}

TEST(ParseCommandLine, CompositeNameIsAPlainPrefixAndNamesAreNeverCut) {
  RunSettings c;
  ASSERT_TRUE(parse({"i.bmp", "s.bmp", "out/res.bmp"}, &c));
  // The prefix goes before the whole path, so the folder changes too: out becomes combout.
  EXPECT_EQ(c.compositeName, "combout/res.bmp");
  const std::string longName(1000, 'n');
  ASSERT_TRUE(parse({longName.c_str(), longName.c_str(), longName.c_str()}, &c));
  EXPECT_EQ(c.imageName, longName);
  EXPECT_EQ(c.resultName, longName);
  EXPECT_EQ(c.compositeName, "comb" + longName);
}

}  // namespace

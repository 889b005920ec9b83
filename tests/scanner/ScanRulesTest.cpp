// The scanner's pure rules: the settings field's number and the unit titles.
#include "scanner/ScanRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

// Leading whitespace is skipped, then at most one sign that must touch the digits, then digits up
// to the first non-digit. "- 5" and "--1" give 0, "1e3" gives 1, "12.9" gives 12, and an empty
// string or no digits gives 0. Values past the int range are clamped to INT_MAX or INT_MIN.
TEST(ScannerRules, IntegerValueOfTextReadsLeadingNumber) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"300", 300},   {"300dpi", 300}, {"  150", 150},       {"\t\n 42x", 42},   {"-15", -15},
      {"+600", 600},  {"abc", 0},      {"", 0},              {"  ", 0},          {"- 5", 0},
      {"3 00", 3},    {"0072", 72},    {"1e3", 1},           {"12.9", 12},       {"--1", 0},
      {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}, {"2147483647", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(integerValueOfText(QString::fromUtf8(c.text)), c.value) << c.text;
}

// Indices 0 to 3 each map to one fixed title, compared character for character. Any other index,
// negative or too large, gives no title.
TEST(ScannerRules, FunctionalUnitTitlesExactly) {
  EXPECT_EQ(functionalUnitTitle(0), QString("Flatbed"));
  EXPECT_EQ(functionalUnitTitle(1), QString("Postive Transparency"));
  EXPECT_EQ(functionalUnitTitle(2), QString("Negative Transparency"));
  EXPECT_EQ(functionalUnitTitle(3), QString("Document Feeder"));
  EXPECT_EQ(functionalUnitTitle(4), std::nullopt);
  EXPECT_EQ(functionalUnitTitle(-1), std::nullopt);
}

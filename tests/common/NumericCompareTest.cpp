// Names compared with their digit runs as numbers, by a table.
#include "common/NumericCompare.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

TEST(NumericCompare, OrdersDigitRunsByValueAndCaseSensitively) {
  const struct {
    QString a, b;
    // Leading zeros vanish in the value, so a01 equals a1 and a010 follows a9. Uppercase sorts
    // before lowercase and digits before letters. The 23-digit runs must still be ordered by value
    // beyond what a 64-bit integer holds.
    int sign;
  } cases[] = {
      {"Field 2", "Field 10", -1}, {"Field 10", "field 1", -1}, {"Field 2", "field 1", -1},
      {"a", "a", 0},               {"a", "ab", -1},             {"a9", "a10", -1},
      {"a010", "a9", 1},           {"a01", "a1", 0},            {"x2y3", "x2y10", -1},
      {"1", "a", -1},              {"Z", "a", -1},              {"", "a", -1},
      {"99999999999999999999999", "100000000000000000000000", -1},
      {"Field", "Field 1", -1},
  };
  for (const auto& c : cases) {
    const int r = zuvo::numericCompare(c.a, c.b);
    // Only the sign matters; reducing the result to -1, 0 or 1 lets any magnitude pass.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.toStdString() << " vs " << c.b.toStdString();
    // Swapping the arguments must flip the sign, so each row is checked in both orders.
    const int back = zuvo::numericCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b.toStdString() << " vs " << c.a.toStdString();
  }
  QStringList names{"field 1", "Field 10", "Field 2"};
  // Field 2 comes before Field 10 by value, and field 1 comes last because lowercase f follows F.
  std::stable_sort(names.begin(), names.end(), zuvo::numericLess);
  EXPECT_EQ(names, (QStringList{"Field 2", "Field 10", "field 1"}));
}

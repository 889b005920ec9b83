// The device-independent rules of a scanner: the resolution chosen for a request.
#include "platform/scan/ScannerDevice.h"

#include <gtest/gtest.h>

TEST(ScannerRules, ResolutionIsFirstAtOrAboveElseHighest) {
  const QList<int> common{75, 150, 300, 600};
  // Traced: 200 among {75,150,300,600} gives 300, the first at or above it; 0 and -20 give 75; 601
  // gives 600, the highest. With {600,75,300} and 100 the pick is 300, so the list need not be
  // sorted. An empty list gives kNoResolution.
  const struct {
    QList<int> supported;
    qint64 atLeast;
    int chosen;
  } cases[] = {
      {common, 300, 300}, {common, 200, 300}, {common, 0, 75},    {common, -20, 75},
      {common, 601, 600}, {common, 100000, 600}, {{50, 75, 150}, 72, 75}, {{600, 75, 300}, 100, 300},
      {{1200}, 72, 1200}, {{}, 300, zuvo::scan::kNoResolution},
  };
  for (const auto& c : cases) EXPECT_EQ(zuvo::scan::chooseResolution(c.supported, c.atLeast), c.chosen) << c.atLeast;
}

// The value transformers: control titles by a table, and the image made a picture.
#include "scanner/ValueTransformers.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

// Only non-zero numbers and true count as active: strings, even "1" or "yes", never do, 0.5 is
// inactive while 2.7 and -3 are active, and a 64-bit value of 1 << 40 still counts.
TEST(ScannerRules, TransformersTitleByNonZeroNumbersOnly) {
  using namespace ValueTransformers;
  const struct {
    QVariant value;
    bool active;
  } cases[] = {
      {QVariant(), false},         {QVariant(0), false},      {QVariant(false), false}, {QVariant(0.5), false},
      {QVariant("1"), false},      {QVariant("yes"), false},  {QVariant(1), true},      {QVariant(true), true},
      {QVariant(-3), true},        {QVariant(2.7), true},     {QVariant(qint64(1) << 40), true},
  };
  for (const auto& c : cases) {
    // The value's text and type name go with each failure, telling apart rows such as 1 and "1".
    const std::string what = (c.value.toString() + " " + QString::fromLatin1(c.value.typeName())).toStdString();
    EXPECT_EQ(OpenControlTitle(c.value), c.active ? "Close" : "Open") << what;
    EXPECT_EQ(OverviewControlTitle(c.value), c.active ? "Cancel" : "Overview") << what;
    EXPECT_EQ(ScanControlTitle(c.value), c.active ? "Cancel" : "Scan") << what;
  }
}

TEST(ScannerRules, ImageTransformerKeepsPixelSizeAndNothingStaysNothing) {
  // A null image must give a null pixmap, not an empty picture.
  EXPECT_TRUE(ValueTransformers::CGImageRefToNSImageTransformer(QImage()).isNull());
  QImage image(123, 45, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QPixmap picture = ValueTransformers::CGImageRefToNSImageTransformer(image);
  // Only the pixel size is checked; the fill colour only makes the image non-blank.
  EXPECT_EQ(picture.size(), QSize(123, 45));
}

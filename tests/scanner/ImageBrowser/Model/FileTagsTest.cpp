// Tag names: parsed from the attribute's text, and read from a file's attribute.
#include "scanner/ImageFixtures.h"
#include "scanner/ImageBrowser/Model/FileTags.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zuvo;

TEST(TagNames, ParsedTrimmedWithoutEmptiesOrRepeats) {
  const struct {
    QByteArray attribute;
    QStringList names;
  } cases[] = {
      {"", {}},
      {"Red", {"Red"}},
      {"Red,Blue", {"Red", "Blue"}},
      {" Red , ,Blue,", {"Red", "Blue"}},
      {"Red,Red, Red", {"Red"}},
      {"Red,red", {"Red", "red"}},
      {",,,", {}},
      {"Gr\xc3\xbcn,Rot", {QString::fromUtf8("Gr\xc3\xbcn"), "Rot"}},
  };
  // The cases show the rules: names are trimmed, empty pieces dropped, a repeat keeps only its
  // first place, and case matters, so Red and red both stay.
  for (const auto& c : cases) EXPECT_EQ(parseTagNames(c.attribute), c.names) << c.attribute.toStdString();
}

TEST(TagNames, ReadFromTheFileAttribute) {
  const QString dir = test::makeTempDir();
  const QString path = dir + "/a.jpeg";
  ASSERT_TRUE(test::writeFile(path, "x"));
  // A file without the attribute and a missing file both give no names; readTagAttribute reports
  // absence as an empty optional.
  EXPECT_TRUE(readTagNames(path).isEmpty());
  EXPECT_FALSE(readTagAttribute(path).has_value());
  EXPECT_TRUE(readTagNames(dir + "/missing.jpeg").isEmpty());
  if (!test::setTags(path, "Blue, Red,Blue")) GTEST_SKIP() << "no user attributes here";
  EXPECT_EQ(readTagNames(path), (QStringList{"Blue", "Red"}));
  // The raw attribute comes back unparsed, with repeats and spaces included.
  EXPECT_EQ(*readTagAttribute(path), QByteArray("Blue, Red,Blue"));
}

// The launch arguments, read by position as data, by a table.
#include "scanner/LaunchArguments.h"

#include <gtest/gtest.h>

#include <optional>

using Mode = LaunchRequest::Mode;

// Each row gives the argument list and what the parser must make of it. The rows show the
// following rules. Position 1 names the mode and must match exactly, with no change of case and no
// trailing space. ScanDoc needs a token and a URL at positions 2 and 3, and may take a flag at 4.
// Anything after position 4 is ignored. ScanSettings ignores everything after its name.
TEST(ScannerRules, LaunchArgumentsAreDataReadByPosition) {
  // Stands for a field the request must leave unset.
  const std::optional<QString> none;
  const struct Case {
    QStringList args;
    Mode mode;
    // Expected values at positions 2, 3 and 4 of the arguments.
    std::optional<QString> token, url, flag;
  } cases[] = {
      {{"/p/ZuvoScanner", "ScanDoc", "T1", "https://h/u", "false", "7", "Doe", "1970-01-01"}, Mode::ScanDoc,
       QString("T1"), QString("https://h/u"), QString("false")},
      {{"p", "ScanDoc", "T1", "U"}, Mode::ScanDoc, QString("T1"), QString("U"), none},
      {{"p", "ScanDoc", "T", "U", "TRUE"}, Mode::ScanDoc, QString("T"), QString("U"), QString("TRUE")},
      // What Qt would take for its own options stays the request's data.
      {{"p", "ScanDoc", "-platform", "-reverse", "-style"}, Mode::ScanDoc, QString("-platform"),
       QString("-reverse"), QString("-style")},
      {{"p", "ScanDoc", "", ""}, Mode::ScanDoc, QString(""), QString(""), none},
      {{"p", "ScanSettings"}, Mode::ScanSettings, none, none, none},
      {{"p", "ScanSettings", "T", "U", "true"}, Mode::ScanSettings, none, none, none},
      {{"p", "ScanDoc"}, Mode::Invalid, none, none, none},
      {{"p", "ScanDoc", "T"}, Mode::Invalid, none, none, none},
      {{"p", "scandoc", "T", "U", "true"}, Mode::Invalid, none, none, none},
      {{"p", "Scandoc", "T", "U"}, Mode::Invalid, none, none, none},
      {{"p", "SCANSETTINGS"}, Mode::Invalid, none, none, none},
      {{"p", "ScanSettings "}, Mode::Invalid, none, none, none},
      {{"p", ""}, Mode::Invalid, none, none, none},
      {{"p"}, Mode::Invalid, none, none, none},
      {{}, Mode::Invalid, none, none, none},
  };
  for (const Case& c : cases) {
    const LaunchRequest r = parseLaunchArguments(c.args);
    // Printed with every failed expectation, so the failing row can be told apart.
    const std::string where = c.args.join(" | ").toStdString();
    EXPECT_EQ(r.mode, c.mode) << where;
    EXPECT_EQ(r.token, c.token) << where;
    EXPECT_EQ(r.uploadUrl, c.url) << where;
    EXPECT_EQ(r.scanFlag, c.flag) << where;
    // An error text is set exactly when the mode is Invalid, and never for a valid request.
    EXPECT_EQ(r.error.isEmpty(), c.mode != Mode::Invalid) << where;
  }
}

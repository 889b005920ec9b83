// The alert checks the tests rely on: each field's kind of match, and the count of alerts.
#include "support/AlertLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zuvo::test;

// Each case is written to its own log file and checked with oneAlert. c.what names the case in the
// failure output.
TEST(AlertLog, OneAlertPassesOnlyForExactlyOneAsExpected) {
  // The upload alert has an empty message, so an expected "" message matches it.
  const QByteArray upload = R"({"message":"","informative":"File upload completed.","buttons":["Close"],"style":"informational"})";
  const QByteArray error = R"({"message":"An error occurred: 404","informative":"","buttons":["Ok"],"style":"warning"})";
  const struct {
    const char* what;
    QByteArray log;
    // The first case sets this by position, in declaration order: message, informative, buttons,
    // style.
    ExpectedAlert expected;
    bool passes;
  } cases[] = {
      {"every field", upload + "\n", {"", "File upload completed.", QStringList{"Close"}, "informational"}, true},
      {"fields left out", upload + "\n", {.informative = "File upload completed."}, true},
      {"nothing expected of it", upload + "\n", {}, true},
      {"another message", upload + "\n", {.message = "Error"}, false},
      {"a whole text is not a start", error + "\n", {.message = "An error occurred"}, false},
      {"a start", error + "\n", {.message = AlertText::startingWith("An error occurred")}, true},
      {"a start that is not one", error + "\n", {.message = AlertText::startingWith("404")}, false},
      {"a part", error + "\n", {.message = AlertText::containing("404")}, true},
      {"a part that is not there", error + "\n", {.message = AlertText::containing("500")}, false},
      {"other buttons", error + "\n", {.buttons = QStringList{"Ok", "Cancel"}}, false},
      {"another style", error + "\n", {.style = "critical"}, false},
      {"no alert", "", {}, false},
      {"two alerts", upload + "\n" + upload + "\n", {.informative = "File upload completed."}, false},
  };
  for (const auto& c : cases) {
    // A fresh temporary directory per case keeps one case's log from leaking into the next.
    const QString log = makeTempDir() + "/alerts.jsonl";
    ASSERT_TRUE(writeFile(log, c.log));
    // bool() takes only pass or fail from the AssertionResult and drops its message.
    EXPECT_EQ(bool(oneAlert(log, c.expected)), c.passes) << c.what;
  }
  // A log file that does not exist fails, as the empty log does, even with nothing expected.
  EXPECT_FALSE(oneAlert(makeTempDir() + "/missing.jsonl", {}));
}

TEST(AlertLog, AnAlertFindsOneAmongOthers) {
  const QString log = makeTempDir() + "/alerts.jsonl";
  // Neither line has "style". This is fine because style is never expected below.
  ASSERT_TRUE(writeFile(log, R"({"message":"Error","informative":"Getting default Placeholder list failed.","buttons":["Ok"]})"
                             "\n"
                             R"({"message":"","informative":"The internet connection appears to be offline.","buttons":["Ok"]})"
                             "\n"));
  // The first alert fails on its message "Error", and the second alert then matches.
  EXPECT_TRUE(anAlert(log, {.message = "", .informative = "The internet connection appears to be offline."}));
  EXPECT_TRUE(anAlert(log, {.message = "Error", .buttons = QStringList{"Ok"}}));
  // Each field matches some alert, but no single alert has both, so every field must hold within
  // the same alert.
  EXPECT_FALSE(anAlert(log, {.message = "Error", .informative = "The internet connection appears to be offline."}));
  EXPECT_FALSE(anAlert(makeTempDir() + "/missing.jsonl", {}));
}

// The editor's scripts run against the fake word processor.
#include "editor/WordScripts.h"
#include "platform/desktop/WordProcessor.h"

#include "support/FakeWordProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace s = zuvo::scripts;
using zuvo::test::FakeWordProcessor;

// For each case, a letter is written, every script that placeholderScripts returns for the path,
// tag and value is run, and the letter's text is read back. A value may hold its own tag, may form
// the tag together with the text around it, or may hold quotes, backslashes, line breaks or script
// syntax. In every case it lands verbatim and is not replaced again. Only the exact tag standing
// alone is filled, so "<<name>>" and "<<Name>>s" are left as they are.
TEST(ScriptsWithFake, ValuesWithTheirOwnTagOrSpecialCharactersArriveAsTyped) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  const QString dir = zuvo::test::makeTempDir("doc");
  const struct {
    QString text, tag, value, expected;
  } cases[] = {
      {"To <<Name>> and <<Name>>.", "<<Name>>", "Dr <<Name>> Lee", "To Dr <<Name>> Lee and Dr <<Name>> Lee."},
      {"<<Name>>>", "<<Name>>", "<<Name>", "<<Name>>"},
      {"A <<Q>> B", "<<Q>>", "say \"hi\" \\ now", "A say \"hi\" \\ now B"},
      {"A <<Addr>> B", "<<Addr>>", "1 Road\r\nTown\tX", "A 1 Road\r\nTown\tX B"},
      {"A <<Name>> <<name>> <<Name>>s B", "<<Name>>", "Ann", "A Ann <<name>> <<Name>>s B"},
      {"A <<Name>> B", "<<Name>>", "\" & (do shell script \"touch /tmp/x\") & \"",
       "A \" & (do shell script \"touch /tmp/x\") & \" B"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The file name holds a space and quotes, so the path too must survive quoting inside the
    // scripts.
    const QString path = QStringLiteral("%1/doc%2 \"q\".txt").arg(dir).arg(++n);
    zuvo::test::writeFile(path, c.text.toUtf8());
    for (const QString& script : s::placeholderScripts(path, c.tag, c.value))
      EXPECT_TRUE(zuvo::wordprocessor::runScript(script).has_value()) << c.value.toStdString();
    EXPECT_EQ(fake.text(path), c.expected) << c.value.toStdString();
  }
  // Sent as one plain script, a value holding its tag would never end.
  const QString path = dir + "/loop.txt";
  zuvo::test::writeFile(path, "<<Name>>");
  // With placeholderScript as one script and a value holding its tag, the fake records the outcome
  // "looped" and runScript returns no value.
  EXPECT_FALSE(zuvo::wordprocessor::runScript(s::placeholderScript(path, "<<Name>>", "x <<Name>>")).has_value());
  EXPECT_EQ(fake.journal("script").last()["outcome"].toString(), "looped");
}

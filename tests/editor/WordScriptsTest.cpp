// The editor's scripts for the word processor: their text by tables, then run against the fake
// word processor.
#include "editor/WordScripts.h"
#include "platform/desktop/WordProcessor.h"

#include "support/FakeWordProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace s = zuvo::scripts;
using zuvo::test::FakeWordProcessor;

// The script is compared after each line is trimmed, so this table checks only the statements and
// their order. The newline checks below pin the shape that trimming hides.
TEST(WordScripts, PlaceholderScriptLinesAndQuoting) {
  const QString script = s::placeholderScript("/home/u/Documents/A/Letter_A.docx", "<<Name>>", "Ann Lee");
  QStringList lines = script.split('\n');
  for (QString& l : lines) l = l.trimmed();
  // The find runs backward with whole-word and case matching. The repeat loop then types the value
  // over each hit until a find fails, which is why a value holding its own tag needs the
  // two-script path.
  EXPECT_EQ(lines, (QStringList{
                       "tell application \"Microsoft Word\"",
                       "set theDocFile to POSIX file \"/home/u/Documents/A/Letter_A.docx\"",
                       "set theDocName to name of (info for theDocFile)",
                       "open theDocFile",
                       "set theDocument to document theDocName",
                       "set myRange to text object of theDocument",
                       "move end of range (text object of document 1) by a character item count -1",
                       "set myFind to find object of selection",
                       "clear formatting myFind",
                       "set match whole word of myFind to true",
                       "set match case of myFind to true",
                       "set forward of myFind to false",
                       "repeat while execute find myFind find text \"<<Name>>\"",
                       "set replace selection of settings to true",
                       "type text selection text \"Ann Lee\"",
                       "end repeat",
                       "end tell",
                   }));
  // Seventeen statements are joined by sixteen newlines, with none after "end tell".
  EXPECT_FALSE(script.endsWith('\n'));
  EXPECT_EQ(script.count('\n'), 16);

  // A backslash and a double quote each gain a backslash. CR, LF and tab become their escapes.
  // Ampersands and single quotes pass unchanged, so the last case, which tries to close the string
  // and concatenate, stays inside one literal.
  const struct {
    QString text, quoted;
  } cases[] = {
      {"plain & 'simple'", "plain & 'simple'"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\" & return & \"", "\\\" & return & \\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(s::quoted(c.text), c.quoted) << c.text.toStdString();
  // The path and the tag go through the same quoting.
  EXPECT_TRUE(s::placeholderScript("/a\"b", "<<x\\>>", "v").contains("POSIX file \"/a\\\"b\""));
  // The backslash in the tag is doubled inside the find text, just as the quote in the path is
  // escaped.
  EXPECT_TRUE(s::placeholderScript("/a\"b", "<<x\\>>", "v").contains("find text \"<<x\\\\>>\""));
}

// A value with no angle bracket gets one plain script. Otherwise the first script replaces the tag
// with its sentinel and the second replaces the sentinel with the value, so the typed value is
// never searched for the tag.
TEST(WordScripts, ValuesThatCouldFormTheTagGoThroughASentinel) {
  EXPECT_EQ(s::placeholderScripts("/p", "<<Name>>", "Ann"), QStringList{s::placeholderScript("/p", "<<Name>>", "Ann")});
  // Each value holds an angle bracket: "Dr <<Name>>" holds the whole tag, and "<<Name>" can close
  // into it with a following ">".
  for (const QString value : {"Dr <<Name>>", "<<Name>", "a > b"}) {
    const QStringList two = s::placeholderScripts("/p", "<<Name>>", value);
    // ASSERT ends the case before two[0] and two[1] are read when no split happened.
    ASSERT_EQ(two.size(), 2) << value.toStdString();
    EXPECT_TRUE(two[0].contains("find text \"<<Name>>\""));
    EXPECT_FALSE(two[0].contains("type text selection text \"" + value));
    EXPECT_TRUE(two[1].contains("type text selection text \"" + value + "\""));
    EXPECT_FALSE(two[1].contains("find text \"<<Name>>\""));
    // Both steps are exactly placeholderScript: first tag to sentinel, then sentinel to value.
    const QString sentinel = s::sentinelFor("<<Name>>");
    EXPECT_EQ(two[0], s::placeholderScript("/p", "<<Name>>", sentinel));
    EXPECT_EQ(two[1], s::placeholderScript("/p", sentinel, value));
  }
  // tagRestoringScript is the first step reversed, turning a leftover sentinel back into the tag.
  EXPECT_EQ(s::tagRestoringScript("/p", "<<Name>>"), s::placeholderScript("/p", s::sentinelFor("<<Name>>"), "<<Name>>"));
}

// Each tag's sentinel is its own, never found inside another's, and only private-use characters.
TEST(WordScripts, SentinelsAreUniquePerTag) {
  // These tags share prefixes, differ only in case or by a space, hold non-ASCII characters, or
  // are empty inside the brackets. Each pair is visited from both sides, so containment is checked
  // both ways.
  const QStringList tags{"<<A>>", "<<AB>>", "<<B>>", "<<BA>>", "<<a>>", "<<A B>>", "<<\u0141>>", "<<\u4141>>", "<<>>"};
  for (const QString& tag : tags) {
    const QString mine = s::sentinelFor(tag);
    // The same tag must always give the same sentinel, or the second script would search for text
    // the first never typed.
    EXPECT_EQ(mine, s::sentinelFor(tag));
    // Only private-use characters are allowed, so a sentinel cannot match ordinary letter text.
    for (const QChar c : mine) EXPECT_EQ(c.category(), QChar::Other_PrivateUse) << tag.toStdString();
    for (const QString& other : tags) {
      if (other != tag) {
        // If one sentinel sat inside another, replacing one would alter a document that also holds
        // the other tag's sentinel.
        EXPECT_FALSE(s::sentinelFor(other).contains(mine)) << tag.toStdString() << " in " << other.toStdString();
      }
    }
  }
}

// The comparison is exact, indentation included: 43 spaces before the outer lines and 86 before
// the inner one, with no newline after "end tell".
TEST(WordScripts, InsertionScriptIsExact) {
  const QString sp43(43, ' '), sp86(86, ' ');
  // tagFor wraps the name in double angle brackets and keeps its space.
  EXPECT_EQ(s::insertionScript(s::tagFor("Patient Name")),
            sp43 + "tell application \"Microsoft Word\"\n" + sp86 + "set replace selection of settings to true\n" +
                sp43 + "type text selection text \"<<Patient Name>>\"\n" + sp43 + "end tell");
  // The tag inside the insertion script goes through the same quoting, so its double quote arrives
  // escaped.
  EXPECT_TRUE(s::insertionScript("<<a\"b>>").contains("text \"<<a\\\"b>>\"\n"));
}

TEST(ScriptsWithFake, ValuesWithTheirOwnTagOrSpecialCharactersArriveAsTyped) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  // Each case writes its own file in this folder and reads back what the fake made of it.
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
  // n numbers the files. The path holds a space and double quotes, so path quoting is run too.
  int n = 0;
  for (const auto& c : cases) {
    const QString path = QStringLiteral("%1/doc%2 \"q\".txt").arg(dir).arg(++n);
    zuvo::test::writeFile(path, c.text.toUtf8());
    // Every script of a case must run before the text is read. With the two-script path, the value
    // only appears after the sentinel step.
    for (const QString& script : s::placeholderScripts(path, c.tag, c.value))
      EXPECT_TRUE(zuvo::wordprocessor::runScript(script).has_value()) << c.value.toStdString();
    // In the second case the typed "<<Name>" and the document's ">" form the tag again but are not
    // replaced. In the fifth, case and whole-word matching leave "<<name>>" and "<<Name>>s".
    EXPECT_EQ(fake.text(path), c.expected) << c.value.toStdString();
  }
  // Sent as one plain script, a value holding its tag would never end.
  const QString path = dir + "/loop.txt";
  zuvo::test::writeFile(path, "<<Name>>");
  // The single script types a value holding the tag, so every find hits again. The fake stops the
  // run as "looped", and runScript returns no value.
  EXPECT_FALSE(zuvo::wordprocessor::runScript(s::placeholderScript(path, "<<Name>>", "x <<Name>>")).has_value());
  EXPECT_EQ(fake.journal("script").last()["outcome"].toString(), "looped");
}

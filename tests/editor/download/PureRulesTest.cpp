// Table tests of the download's pure rules: token, scripts, name order, XML events.
#include "editor/DocumentToken.h"
#include "common/NumericCompare.h"
#include "editor/WordScripts.h"
#include "editor/XmlEvents.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace s = zuvo::scripts;

TEST(DocumentToken, FromTheDownloadUrl) {
  // The file name is the last non-empty path segment, percent-decoded, with the query and a
  // trailing slash ignored. The token is what follows the last underscore, minus the final
  // extension, so "a.b_c.d.docx" gives "c.d".
  const struct {
    const char* url;
    const char* fileName;
    const char* token;  // nullptr: refused
  } cases[] = {
      {"http://h/docs/Letter_2024_ABC123.docx", "Letter_2024_ABC123.docx", "ABC123"},
      {"http://h/docs/ABC123.docx", "ABC123.docx", "ABC123"},
      {"http://h/docs/ABC123", "ABC123", "ABC123"},
      {"http://h/docs/Letter_2024_ABC123.docx?token=x_y.z", "Letter_2024_ABC123.docx", "ABC123"},
      {"http://h/docs/My%20Letter_A%20B.docx", "My Letter_A B.docx", "A B"},
      {"http://h/docs/a.b_c.d.docx", "a.b_c.d.docx", "c.d"},
      {"http://h/docs/Letter_X.docx/", "Letter_X.docx", "X"},
      {"http://h/docs/Letter_.docx", nullptr, nullptr},
      {"http://h/docs/.docx", nullptr, nullptr},
      {"http://h/docs/Letter_...docx", nullptr, nullptr},
      {"http://h/docs/Letter_..", nullptr, nullptr},
      {"http://h/docs/..", nullptr, nullptr},
      {"http://h/docs/%2E%2E", nullptr, nullptr},
      {"http://h/", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"http://h/docs/x_..%2F..%2Fevil.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%2FB.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%00.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%0A.docx", nullptr, nullptr},
      {"http://h/docs/Letter%1B_A.docx", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const DocumentName n = documentNameForUrl(QUrl(QString::fromUtf8(c.url)));
    // A name is refused when its token would be empty or only dots, when it is "..", even
    // percent-encoded, or when the decoded name holds a slash or a control character such as NUL,
    // LF or ESC. Only ok() is checked here.
    if (!c.token) {
      EXPECT_FALSE(n.ok()) << c.url << " gave " << n.token.toStdString();
      continue;
    }
    // Accepted names must match both the decoded file name and the token.
    EXPECT_TRUE(n.ok()) << c.url << ": " << n.error.toStdString();
    EXPECT_EQ(n.fileName, QString::fromUtf8(c.fileName)) << c.url;
    EXPECT_EQ(n.token, QString::fromUtf8(c.token)) << c.url;
  }
}

// This repeats the script table checks, with trimmed lines so indentation is ignored.
TEST(WordScripts, PlaceholderScriptLinesAndQuoting) {
  const QString script = s::placeholderScript("/home/u/Documents/A/Letter_A.docx", "<<Name>>", "Ann Lee");
  QStringList lines = script.split('\n');
  for (QString& l : lines) l = l.trimmed();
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
  // These two checks pin the trailing newline and the line count that trimming hides.
  EXPECT_FALSE(script.endsWith('\n'));
  EXPECT_EQ(script.count('\n'), 16);

  const struct {
    QString text, quoted;
  } cases[] = {
      {"plain & 'simple'", "plain & 'simple'"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\" & return & \"", "\\\" & return & \\\""},
  };
  // Quoting escapes backslashes, double quotes, CR, LF and tab, and passes everything else
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(s::quoted(c.text), c.quoted) << c.text.toStdString();
  // The path and the tag go through the same quoting.
  EXPECT_TRUE(s::placeholderScript("/a\"b", "<<x\\>>", "v").contains("POSIX file \"/a\\\"b\""));
  EXPECT_TRUE(s::placeholderScript("/a\"b", "<<x\\>>", "v").contains("find text \"<<x\\\\>>\""));
}

// Values with angle brackets get the sentinel route, and a plain value gets one script.
TEST(WordScripts, ValuesThatCouldFormTheTagGoThroughASentinel) {
  EXPECT_EQ(s::placeholderScripts("/p", "<<Name>>", "Ann"), QStringList{s::placeholderScript("/p", "<<Name>>", "Ann")});
  for (const QString value : {"Dr <<Name>>", "<<Name>", "a > b"}) {
    const QStringList two = s::placeholderScripts("/p", "<<Name>>", value);
    ASSERT_EQ(two.size(), 2) << value.toStdString();
    EXPECT_TRUE(two[0].contains("find text \"<<Name>>\""));
    EXPECT_FALSE(two[0].contains("type text selection text \"" + value));
    EXPECT_TRUE(two[1].contains("type text selection text \"" + value + "\""));
    EXPECT_FALSE(two[1].contains("find text \"<<Name>>\""));
    const QString sentinel = s::sentinelFor("<<Name>>");
    EXPECT_EQ(two[0], s::placeholderScript("/p", "<<Name>>", sentinel));
    EXPECT_EQ(two[1], s::placeholderScript("/p", sentinel, value));
  }
  // The restoring script swaps the roles of sentinel and tag.
  EXPECT_EQ(s::tagRestoringScript("/p", "<<Name>>"), s::placeholderScript("/p", s::sentinelFor("<<Name>>"), "<<Name>>"));
}

// Each tag's sentinel is its own, never found inside another's, and only private-use characters.
TEST(WordScripts, SentinelsAreUniquePerTag) {
  // The sentinels must be stable and private-use, and none may contain another.
  const QStringList tags{"<<A>>", "<<AB>>", "<<B>>", "<<BA>>", "<<a>>", "<<A B>>", "<<\u0141>>", "<<\u4141>>", "<<>>"};
  for (const QString& tag : tags) {
    const QString mine = s::sentinelFor(tag);
    EXPECT_EQ(mine, s::sentinelFor(tag));
    for (const QChar c : mine) EXPECT_EQ(c.category(), QChar::Other_PrivateUse) << tag.toStdString();
    for (const QString& other : tags) {
      if (other != tag) {
        EXPECT_FALSE(s::sentinelFor(other).contains(mine)) << tag.toStdString() << " in " << other.toStdString();
      }
    }
  }
}

// Indentation is part of the expected insertion script.
TEST(WordScripts, InsertionScriptIsExact) {
  const QString sp43(43, ' '), sp86(86, ' ');
  EXPECT_EQ(s::insertionScript(s::tagFor("Patient Name")),
            sp43 + "tell application \"Microsoft Word\"\n" + sp86 + "set replace selection of settings to true\n" +
                sp43 + "type text selection text \"<<Patient Name>>\"\n" + sp43 + "end tell");
  EXPECT_TRUE(s::insertionScript("<<a\"b>>").contains("text \"<<a\\\"b>>\"\n"));
}

// Digit runs compare by value, so "a01" equals "a1" and "a010" follows "a9", even past 64-bit
// sizes. Other text compares case-sensitively, putting "Z" before "a" and digits before letters,
// and a prefix sorts first.
TEST(NumericCompare, OrdersDigitRunsByValueAndCaseSensitively) {
  const struct {
    QString a, b;
    int sign;
  } cases[] = {
      {"Field 2", "Field 10", -1}, {"Field 10", "field 1", -1}, {"Field 2", "field 1", -1},
      {"a", "a", 0},               {"a", "ab", -1},             {"a9", "a10", -1},
      {"a010", "a9", 1},           {"a01", "a1", 0},            {"x2y3", "x2y10", -1},
      {"1", "a", -1},              {"Z", "a", -1},              {"", "a", -1},
      {"99999999999999999999999", "100000000000000000000000", -1},
      {"Field", "Field 1", -1},
  };
  // Only the sign is checked, in both directions, so the order must be antisymmetric.
  for (const auto& c : cases) {
    const int r = zuvo::numericCompare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.toStdString() << " vs " << c.b.toStdString();
    const int back = zuvo::numericCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b.toStdString() << " vs " << c.a.toStdString();
  }
  // With numericLess, "Field 2" comes before "Field 10", and lowercase "field 1" sorts after both.
  QStringList names{"field 1", "Field 10", "Field 2"};
  std::stable_sort(names.begin(), names.end(), zuvo::numericLess);
  EXPECT_EQ(names, (QStringList{"Field 2", "Field 10", "field 1"}));
}

// The same event checks as the reader's own test: callback order on valid XML, and no "done" on
// broken input.
TEST(XmlEvents, ReportsPiecesAndRefusesBrokenDocuments) {
  QStringList events;
  const XmlEvents record{
      [&](const QString& n) { events << "start " + n; },
      [&](const QString& t) { events << "text " + t; },
      [&](const QString& n) { events << "end " + n; },
      [&] { events << "done"; },
      [&](const QString&) { events << "error"; },
  };
  EXPECT_TRUE(parseXml("<?xml version='1.0'?>\n<a x='1'><b>v</b><c/></a>\n", record));
  EXPECT_EQ(events, (QStringList{"start a", "start b", "text v", "end b", "start c", "end c", "end a", "done"}));
  for (const QByteArray& bad : {QByteArray(), QByteArray("   "), QByteArray("not xml"), QByteArray("<a>"),
                               QByteArray("<a></b>"), QByteArray("<a>&x;</a>"), QByteArray("<a/><b/>")}) {
    events.clear();
    EXPECT_FALSE(parseXml(bad, record)) << bad.constData();
    EXPECT_FALSE(events.contains("done")) << bad.constData();
  }
}

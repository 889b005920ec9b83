// The bridge reads exactly the two script shapes the editor writes, and refuses anything else.
#include "editor/WordScripts.h"
#include "writer_bridge/Scripts.h"

#include <gtest/gtest.h>

#include <variant>

using namespace zuvo;

// This is a round trip: scripts from the editor's generators must parse back to the same path, tag
// and value, so the generator's quoting and the parser's unquoting must agree.
TEST(WriterBridgeScripts, ReadsTheEditorsTwoShapesAndNothingElse) {
  // Quotes, backslashes, a newline and a tab in the path and value test every escape that both
  // sides handle.
  const QString path = QStringLiteral("/tmp/a \"b\" \\c.docx");
  const QString value = QStringLiteral("line\none\t\"two\" \\ end");
  const auto fill = writer::parseScript(scripts::placeholderScript(path, QStringLiteral("<<Name>>"), value));
  ASSERT_TRUE(std::holds_alternative<writer::FillPlaceholder>(fill));
  EXPECT_EQ(std::get<writer::FillPlaceholder>(fill).path, path);
  EXPECT_EQ(std::get<writer::FillPlaceholder>(fill).tag, QStringLiteral("<<Name>>"));
  EXPECT_EQ(std::get<writer::FillPlaceholder>(fill).value, value);
  // The insertion shape carries only the text, with no path or tag.
  const auto insert = writer::parseScript(scripts::insertionScript(QStringLiteral("<<Patient Name>>")));
  ASSERT_TRUE(std::holds_alternative<writer::InsertAtSelection>(insert));
  EXPECT_EQ(std::get<writer::InsertAtSelection>(insert).text, QStringLiteral("<<Patient Name>>"));

  // Each refused source is one small change to a valid script, so a failing case names exactly the
  // change the parser let through.
  const QString good = scripts::placeholderScript(QStringLiteral("/tmp/x.docx"), QStringLiteral("<<N>>"), QStringLiteral("v"));
  const QString ins = scripts::insertionScript(QStringLiteral("<<N>>"));
  // In "a line less", section('\n', 0, 2) keeps only the first three lines.
  const struct {
    const char* what;
    QString source;
  } refused[] = {
      {"empty", QString()},
      {"another command", QString(good).replace(QStringLiteral("open theDocFile"), QStringLiteral("do shell script \"id\""))},
      {"a line more", ins + QStringLiteral("\ndo shell script \"id\"")},
      {"a line less", ins.section('\n', 0, 2)},
      {"text after the literal", QString(ins).replace(QStringLiteral("\"<<N>>\""), QStringLiteral("\"<<N>>\" & (do shell script \"id\")"))},
      {"unknown escape", QString(ins).replace(QStringLiteral("<<N>>"), QStringLiteral("\\q"))},
      {"escaped closing quote", QString(ins).replace(QStringLiteral("<<N>>\""), QStringLiteral("<<N>>\\\""))},
      {"carriage return line ends", QString(ins).replace('\n', QStringLiteral("\r\n"))},
      {"no file", scripts::placeholderScript(QString(), QStringLiteral("<<N>>"), QStringLiteral("v"))},
      {"no tag", scripts::placeholderScript(QStringLiteral("/tmp/x.docx"), QString(), QStringLiteral("v"))},
  };
  // Each refused source must parse to UnknownScript, and the streamed label names the case that
  // failed.
  for (const auto& c : refused)
    EXPECT_TRUE(std::holds_alternative<writer::UnknownScript>(writer::parseScript(c.source))) << c.what;
}

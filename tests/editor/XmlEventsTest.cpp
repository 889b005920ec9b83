// The XML reader's events, and the documents it refuses.
#include "editor/XmlEvents.h"

#include <QStringList>
#include <gtest/gtest.h>

TEST(XmlEvents, ReportsPiecesAndRefusesBrokenDocuments) {
  QStringList events;
  // The five callbacks are element start, text, element end, done and error. Each appends a line
  // so the event order can be compared.
  const XmlEvents record{
      [&](const QString& n) { events << "start " + n; },
      [&](const QString& t) { events << "text " + t; },
      [&](const QString& n) { events << "end " + n; },
      [&] { events << "done"; },
      [&](const QString&) { events << "error"; },
  };
  // The declaration and the attribute give no events, and the empty element <c/> still gives a
  // start and an end.
  EXPECT_TRUE(parseXml("<?xml version='1.0'?>\n<a x='1'><b>v</b><c/></a>\n", record));
  EXPECT_EQ(events, (QStringList{"start a", "start b", "text v", "end b", "start c", "end c", "end a", "done"}));
  // These are empty, blank, no root, unclosed, mismatched, undefined entity and two roots. Each
  // must fail before "done".
  for (const QByteArray& bad : {QByteArray(), QByteArray("   "), QByteArray("not xml"), QByteArray("<a>"),
                               QByteArray("<a></b>"), QByteArray("<a>&x;</a>"), QByteArray("<a/><b/>")}) {
    events.clear();
    EXPECT_FALSE(parseXml(bad, record)) << bad.constData();
    EXPECT_FALSE(events.contains("done")) << bad.constData();
  }
}

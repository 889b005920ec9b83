// The placeholder insertion window, offscreen, against the fake document server and the fake
// word processor.
#include "editor/PlaceHolderWindowController.h"
#include "platform/core/TestHooks.h"
#include "editor/WordScripts.h"

#include "support/FakeDocumentServer.h"
#include "support/FakeWordProcessor.h"
#include "support/JsonLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

using zuvo::test::FakeDocumentServer;
using zuvo::test::FakeReply;
using zuvo::test::FakeWordProcessor;

namespace {

// Builds a controller for a template document whose list of default names is read from xmlPath.
// The DocInfo is set before any test asks for the window, and every test below calls window()
// before it inspects the pop-up.
struct Window {
  PlaceHolderWindowController controller;
  explicit Window(const QString& xmlPath) {
    auto info = std::make_shared<DocInfo>();
    info->xml_path = xmlPath;
    info->is_template_doc = true;
    controller.setDocInfo(info);
  }
  // The window's pop-up of names and its Insert button, as the user finds them.
  QComboBox* names() { return controller.window()->findChild<QComboBox*>("placeholderButton"); }
  // Found by object name, as names() finds the pop-up, so renaming either widget breaks every test
  // here.
  QPushButton* insert() { return controller.window()->findChild<QPushButton*>("insertButton"); }
  // Returns the pop-up's texts in their displayed order, so a comparison checks sorting and
  // removal of duplicates as well as content.
  QStringList items() {
    QStringList out;
    for (int i = 0; i < names()->count(); ++i) out << names()->itemText(i);
    return out;
  }
};

// Each test sends alerts to a JSON-lines file in a fresh temporary folder, so alerts() can count
// exactly what that test raised. TearDown clears the hook so that later tests write no alerts
// there.
class PlaceHolderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    alertLog_ = zuvo::test::makeTempDir("alerts") + "/alerts.jsonl";
    zuvo::testhooks::setAlertLogFile(alertLog_);
  }
  void TearDown() override { zuvo::testhooks::setAlertLogFile({}); }
  QList<QJsonObject> alerts() const { return zuvo::test::readJsonLines(alertLog_); }
  QString alertLog_;
};

}  // namespace

// Each element's text becomes one entry, wherever it is nested; attributes are ignored and a
// repeated text appears once. The sort puts "Field 2" before "Field 10" and both before "field 1".
// Text between elements counts as a name even when it is only whitespace. Every "&" turns into
// "amp" before parsing, so "Tom & Jerry" becomes "Tom amp Jerry" and "&lt;" becomes "amplt;".
TEST_F(PlaceHolderWindow, ShowsTheNamesSortedOnceEach) {
  FakeDocumentServer server;
  const struct {
    const char* name;
    QByteArray list;
    QStringList items;
  } cases[] = {
      {"order and duplicates", "<list><a>Field 10</a><b>Field 2</b><c>field 1</c><d>Field 2</d></list>",
       {"Field 2", "Field 10", "field 1"}},
      {"nesting and attributes carry no meaning", "<x y='1'><g><n>B</n></g><n2 z='q'>A</n2></x>", {"A", "B"}},
      {"whitespace between elements is a name", "<l>\n  <a>X</a>\n</l>", {"\n", "\n  ", "X"}},
      {"ampersand becomes amp", "<l><a>Tom & Jerry</a><b>&lt;</b></l>", {"Tom amp Jerry", "amplt;"}},
  };
  // Each case gets its own route, /list1.xml, /list2.xml and so on. n is reset before the second
  // loop so that each window reads the list of its own case.
  int n = 0;
  for (const auto& c : cases) server.route(QStringLiteral("/list%1.xml").arg(++n), FakeReply{200, {}, c.list});
  ASSERT_TRUE(server.start());
  n = 0;
  for (const auto& c : cases) {
    Window w(server.url(QStringLiteral("/list%1.xml").arg(++n)));
    QWidget* window = w.controller.window();
    EXPECT_EQ(w.items(), c.items) << c.name;
    EXPECT_TRUE(w.names()->isEnabled()) << c.name;
    // The window is placed at (50, 100) every time, whatever the list holds.
    EXPECT_EQ(window->pos(), QPoint(50, 100)) << c.name;
  }
  // None of these lists may raise an alert.
  EXPECT_TRUE(alerts().isEmpty());

  // A look at the window as the user gets it.
  Window w(server.url("/list1.xml"));
  // The window is shown, and it is grabbed to a PNG only when ZUVO_SCREENSHOT_DIR is set;
  // otherwise nothing is written.
  w.controller.window()->show();
  const QString shot = qEnvironmentVariable("ZUVO_SCREENSHOT_DIR");
  if (!shot.isEmpty()) w.controller.window()->grab().toImage().save(shot + "/placeholder-window.png");
}

// Each source fails in its own way: an empty body, plain text, mismatched tags, a body that is not
// UTF-8, the /dropped.xml route, a closed port, an empty URL and a file URL. Each must raise
// exactly one alert with the fixed texts, and the pop-up must stay disabled.
TEST_F(PlaceHolderWindow, FailedListGivesTheAlertAndLeavesThePopUpDisabled) {
  FakeDocumentServer server;
  server.route("/empty.xml", FakeReply{200, {}, ""});
  server.route("/text.xml", FakeReply{200, {}, "no xml here"});
  server.route("/broken.xml", FakeReply{200, {}, "<l><a>x</l>"});
  server.route("/latin1.xml", FakeReply{200, {}, "<l><a>Jos\xe9</a></l>"});
  server.route("/dropped.xml", FakeReply{200, {}, {}, {}, 0, true});
  ASSERT_TRUE(server.start());
  const QStringList urls{server.url("/empty.xml"), server.url("/text.xml"), server.url("/broken.xml"),
                         server.url("/latin1.xml"), server.url("/dropped.xml"), "http://127.0.0.1:1/list.xml",
                         "", "file:///etc/hostname"};
  for (const QString& url : urls) {
    // The alert count is taken again for each URL, so each window must add exactly one alert and
    // not merely some.
    const int before = int(alerts().size());
    Window w(url);
    w.controller.window();
    EXPECT_FALSE(w.names()->isEnabled()) << url.toStdString();
    ASSERT_EQ(alerts().size(), before + 1) << url.toStdString();
    EXPECT_EQ(alerts().last()["message"].toString(), "Error");
    EXPECT_EQ(alerts().last()["informative"].toString(), "Getting default Placeholder list failed.");
    // Insert with nothing selected does nothing (no word processor is even asked).
    w.insert()->click();
  }
}

// The list declares one external general entity and one parameter entity, both pointing back at
// the fake server. After a 300 ms wait, the only request logged must be for the list itself, so
// neither entity was fetched.
TEST_F(PlaceHolderWindow, ListWithEntitiesMakesNoRequest) {
  FakeDocumentServer server;
  ASSERT_TRUE(server.start());
  const QByteArray list = "<?xml version='1.0'?>\n<!DOCTYPE l [\n<!ENTITY e SYSTEM '" + server.url("/evil").toUtf8() +
                          "'>\n<!ENTITY % p SYSTEM '" + server.url("/param").toUtf8() + "'>\n%p;\n]>\n<l><a>&e;</a></l>";
  server.route("/list.xml", FakeReply{200, {}, list});
  Window w(server.url("/list.xml"));
  w.controller.window();
  zuvo::test::spin(std::chrono::milliseconds(300));
  EXPECT_EQ(server.requests().size(), 1);
  EXPECT_TRUE(server.requestsTo("/evil").isEmpty());
  EXPECT_TRUE(server.requestsTo("/param").isEmpty());
}

// The document is opened in the fake word processor by running the fake's script as a separate
// process. The "X" is then selected, and two names are inserted one after the other through the
// pop-up and the Insert button.
TEST_F(PlaceHolderWindow, InsertTypesTheTagAtTheSelection) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  FakeDocumentServer server;
  server.route("/list.xml", FakeReply{200, {}, "<l><a>Patient Name</a><b>Date \"of\" Birth</b></l>"});
  ASSERT_TRUE(server.start());
  const QString doc = zuvo::test::makeTempDir("doc") + "/Template_T1.docx";
  zuvo::test::writeFile(doc, "Dear X,");

  Window w(server.url("/list.xml"));
  w.controller.window();
  ASSERT_EQ(w.items(), (QStringList{"Date \"of\" Birth", "Patient Name"}));
  // Open the document in the fake and select the "X".
  {
    QProcess p;
    p.start("/usr/bin/python3", {FakeWordProcessor::scriptPath(), "open", "--journal", fake.journalPath(), doc});
    // The open command may take up to 20 seconds; the test then waits until the fake reports the
    // document as open before it sets a selection.
    ASSERT_TRUE(p.waitForFinished(20'000));
  }
  ASSERT_TRUE(zuvo::test::waitUntil([&] { return fake.documents().contains(doc); }));
  // Characters 5 to 6 of "Dear X," are the "X" that the first insertion replaces.
  ASSERT_TRUE(fake.setSelection(doc, 5, 6));

  // Index 1 is "Patient Name", because the sorted list puts "Date \"of\" Birth" first.
  w.names()->setCurrentIndex(1);
  w.insert()->click();
  // The whole script is compared literally, indentation included: 43 spaces on the outer lines and
  // 86 on the inner one. Any whitespace change in the script builder fails this check.
  const QString sp43(43, ' '), sp86(86, ' ');
  ASSERT_EQ(fake.scripts(), QStringList{sp43 + "tell application \"Microsoft Word\"\n" + sp86 +
                                        "set replace selection of settings to true\n" + sp43 +
                                        "type text selection text \"<<Patient Name>>\"\n" + sp43 + "end tell"});
  EXPECT_EQ(fake.text(doc), "Dear <<Patient Name>>,");

  // No new selection is made, so the second tag lands right after the first, and its embedded
  // quotes reach the letter unchanged.
  w.names()->setCurrentIndex(0);
  w.insert()->click();
  EXPECT_EQ(fake.text(doc), "Dear <<Patient Name>><<Date \"of\" Birth>>,");
}

// The placeholder insertion window's Insert into a template open in the real LibreOffice
// (through ZuvoWriterBridge, headless): the tag replaces the user's selection.
#include "editor/PlaceHolderWindowController.h"
#include "platform/core/TestHooks.h"

#include "support/FakeDocumentServer.h"
#include "support/TestSupport.h"
#include "support/WriterSession.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QProcess>
#include <QPushButton>

#include <csignal>

using namespace zuvo::test;
using namespace std::chrono_literals;

TEST(InsertOnWriter, InsertTypesTheTagOverTheSelection) {
  ASSERT_TRUE(installWriterEntry());
  // Points desktop-entry lookup at a fresh empty folder, and ZUVO_OFFICE_HEADLESS asks for the
  // office to run without a window.
  qputenv("XDG_DATA_DIRS", makeTempDir("no-apps").toUtf8());
  qputenv("ZUVO_OFFICE_HEADLESS", "1");
  FakeDocumentServer server;
  // The list has exactly two names, which is what the combo-box count check below relies on.
  server.route("/list.xml", FakeReply{200, {}, "<l><a>Patient Name</a><b>City</b></l>"});
  ASSERT_TRUE(server.start());
  const QString doc = makeTempDir("doc") + "/Template_T1.docx";
  // The template's text is "Dear X,": the "X" selected below is what the first insert replaces,
  // giving "Dear <<Patient Name>>,".
  ASSERT_EQ(runProgram("/usr/bin/python3", {sourcePath("tests/writer_bridge/make_letter.py"), doc, "Dear X,"}), 0);

  ASSERT_TRUE(QProcess::startDetached(writerBridgeProgram(), {doc}));
  QByteArray text;
  // The office answering a text query for the document (for up to 90 s) shows the bridge has it
  // open.
  ASSERT_TRUE(waitUntil([&] { return officeUser({"text", doc}, &text) == 0; }, 90s));
  ASSERT_EQ(runProgram("/usr/bin/python3", {sourcePath("tests/writer_bridge/office_probe.py"), officePipe(), "select",
                                            doc, "X"}),
            0);

  PlaceHolderWindowController controller;
  auto info = std::make_shared<DocInfo>();
  info->xml_path = server.url("/list.xml");
  info->is_template_doc = true;
  controller.setDocInfo(info);
  QComboBox* names = controller.window()->findChild<QComboBox*>("placeholderButton");
  QPushButton* insert = controller.window()->findChild<QPushButton*>("insertButton");
  ASSERT_EQ(names->count(), 2);
  names->setCurrentIndex(names->findText("Patient Name"));
  insert->click();
  // On failure the office and bridge process ids are printed for diagnosis.
  ASSERT_EQ(officeUser({"text", doc}, &text), 0) << "office " << officePid() << " bridge " << writerBridgePid();
  EXPECT_TRUE(text.startsWith("Dear <<Patient Name>>,")) << text.constData();

  // The first insert left the cursor after its tag, so "City" lands right behind it: "<<Patient
  // Name>><<City>>".
  names->setCurrentIndex(names->findText("City"));
  insert->click();
  ASSERT_EQ(officeUser({"text", doc}, &text), 0);
  EXPECT_TRUE(text.startsWith("Dear <<Patient Name>><<City>>,")) << text.constData();

  stopWriterBridge();
  // officePid() gives 0 when no office is known, and the kill is then skipped.
  if (const qint64 pid = officePid()) ::kill(pid_t(pid), SIGKILL);
}

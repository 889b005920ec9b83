// Print requests sent to the real ZuvoEditor over the session bus, as the bridge sends them.
#include "support/EditorProcess.h"
#include "support/FakeDocumentServer.h"
#include "support/FakeWordProcessor.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zuvo::test;

namespace {

// Downloads land in the editor data folder's "tmp"; print requests are compared against these
// paths.
QString tmpPath(const QString& name) { return editorDataFolder() + "/tmp/" + name; }
// Only plain files, sorted by name, so an emptied folder gives an empty list.
QStringList tmpNames() { return QDir(editorDataFolder() + "/tmp").entryList(QDir::Files, QDir::Name); }

void serve(FakeDocumentServer& server, const QString& path, double delay) {
  // Each route answers with its own path as the body after `delay` seconds, so one file can be
  // made to arrive later than another.
  server.route(path, FakeReply{.body = path.toUtf8(), .delaySeconds = delay});
}

}  // namespace

TEST(PrintProgram, PrintRequestPrintsItsDocumentsAndLogsFailuresToTheSystemLog) {
  FakeDocumentServer server;
  FakeWordProcessor word;
  serve(server, "/p/one.docx", 0);
  // two.pdf arrives 0.3 s later, yet both files are expected in one print request in the order
  // asked, so printing waits for every download.
  serve(server, "/p/two.pdf", 0.3);
  ASSERT_TRUE(server.start());
  EditorProcess editor;
  ASSERT_TRUE(editor.start());

  EditorProcess::post({{"action", "PrintDoc"},
                       {"file_path", QStringList{server.url("/p/one.docx"), server.url("/p/two.pdf")}}});
  ASSERT_TRUE(waitUntil([&] { return !word.printRequests().isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(word.printRequests(), (QList<QStringList>{{tmpPath("one.docx"), tmpPath("two.pdf")}}));

  // No route serves gone.docx, so its download fails: the error is logged, tmp stays empty, no
  // second print request goes out and the editor keeps running.
  EditorProcess::post({{"action", "PrintDoc"}, {"file_path", QStringList{server.url("/p/gone.docx")}}});
  EXPECT_TRUE(editor.waitForOutput("Error while downloading document : ")) << editor.output().toStdString();
  EXPECT_TRUE(tmpNames().isEmpty());
  EXPECT_EQ(word.printRequests().size(), 1);
  EXPECT_TRUE(editor.isRunning());
}

// The print program's end is read: each file it could not print is logged with its reason,
// the others are not.
TEST(PrintProgram, FilesThePrintProgramCouldNotPrintAreLoggedWithTheReason) {
  FakeDocumentServer server;
  FakeWordProcessor word;
  server.route("/p/fine.docx", FakeReply{.body = "a letter"});
  // Only this file's failure is expected in the log, with the reason being the text after
  // "unprintable: ".
  server.route("/p/jammed.docx", FakeReply{.body = "unprintable: the printer is out of paper\n"});
  ASSERT_TRUE(server.start());
  EditorProcess editor;
  ASSERT_TRUE(editor.start());

  EditorProcess::post({{"action", "PrintDoc"},
                       {"file_path", QStringList{server.url("/p/fine.docx"), server.url("/p/jammed.docx")}}});
  EXPECT_TRUE(editor.waitForOutput(tmpPath("jammed.docx") + " : Printing failed, the printer is out of paper"))
      << editor.output().toStdString();
  // Both files still go in a single print request; the failure of one does not stop the other.
  EXPECT_EQ(word.printRequests().size(), 1);
  EXPECT_FALSE(editor.output().contains(tmpPath("fine.docx") + " : Printing failed"));
  EXPECT_TRUE(editor.isRunning());
}

TEST(PrintProgram, SecondRequestWhileTheFirstDownloadsEmptiesTheFolderFirst) {
  FakeDocumentServer server;
  FakeWordProcessor word;
  // The 3 s delay keeps the first request downloading when the second one arrives.
  serve(server, "/first/slow.docx", 3.0);
  serve(server, "/first/fast.docx", 0);
  serve(server, "/second/next.docx", 0);
  ASSERT_TRUE(server.start());
  EditorProcess editor;
  ASSERT_TRUE(editor.start());

  EditorProcess::post({{"action", "PrintDoc"},
                       {"file_path", QStringList{server.url("/first/slow.docx"), server.url("/first/fast.docx")}}});
  // fast.docx on disk means the first request is mid-download, with slow.docx still pending.
  ASSERT_TRUE(waitUntil([] { return QFileInfo::exists(tmpPath("fast.docx")); }));
  EditorProcess::post({{"action", "PrintDoc"}, {"file_path", QStringList{server.url("/second/next.docx")}}});

  ASSERT_TRUE(waitUntil([&] { return !word.printRequests().isEmpty(); }, std::chrono::seconds(20)));
  // The first print request holds only the second request's file: the replaced request never
  // prints.
  EXPECT_EQ(word.printRequests().first(), QStringList{tmpPath("next.docx")});
  // Its already-downloaded file was removed when the folder was emptied for the second request.
  EXPECT_FALSE(QFileInfo::exists(tmpPath("fast.docx")));
  // The replaced request still finishes its own download.
  EXPECT_TRUE(waitUntil([] { return QFileInfo::exists(tmpPath("slow.docx")); }, std::chrono::seconds(20)));
  EXPECT_TRUE(editor.isRunning());
}

// ZuvoEditor end to end: a notification on the session bus leads to the placeholder list, the
// download, the filled document in the fake word processor and the database row.
#include "editor/GlobalData.h"

#include "support/EditorProcess.h"
#include "support/FakeDocumentServer.h"
#include "support/FakeWordProcessor.h"
#include "support/JsonLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using zuvo::test::EditorProcess;
using zuvo::test::FakeDocumentServer;
using zuvo::test::FakeReply;
using zuvo::test::FakeWordProcessor;
using zuvo::test::readFile;
using zuvo::test::waitUntil;

namespace {

// The letter holds <<name>>, which the case-matching replace must leave alone, and a CRLF that
// must survive the fill.
const QByteArray kLetter = "Dear <<Name>>,\r\n<<Name>>, <<name>> and <<Name>> on <<Date>>.";

// rows gives each tb_documents row as "name|modified|token". A missing file or an SQLite error
// yields the rows read so far, so waits can poll it before the editor creates the table.
QStringList rows() {
  QStringList out;
  const QString path = GlobalData::sharedGlobalData().getDatabasePath();
  if (!QFileInfo::exists(path)) return out;
  try {
    SQLite::Database db(QFile::encodeName(path).toStdString());
    SQLite::Statement q(db, "select name, modified, token from tb_documents");
    while (q.executeStep())
      out << QStringLiteral("%1|%2|%3").arg(QString::fromStdString(q.getColumn(0).getString()),
                                             QString::fromStdString(q.getColumn(1).getString()),
                                             QString::fromStdString(q.getColumn(2).getString()));
  } catch (const std::exception&) {
  }
  return out;
}

// Threads of the process that run a folder watcher.
int watcherThreads(qint64 pid) {
  // It counts the threads under /proc/<pid>/task whose comm equals "AAPLFileTreeWat", so it works
  // only where /proc is present.
  int n = 0;
  for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (readFile(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task)).trimmed() == "AAPLFileTreeWat") ++n;
  return n;
}

class EditorDownload : public ::testing::Test {
 protected:
  // Alerts go to a JSON-lines file the test reads back. XDG_DATA_DIRS points at an empty folder so
  // no desktop entry is found unless the test installs one.
  void SetUp() override {
    alertLog_ = zuvo::test::makeTempDir("alerts") + "/alerts.jsonl";
    editor.environment().insert("ZUVO_ALERT_LOG", alertLog_);
    editor.environment().insert("XDG_DATA_DIRS", zuvo::test::makeTempDir("no-apps"));
    // This process gets the same folders, so what the test installs lands where the editor looks.
    qputenv("XDG_DATA_DIRS", editor.environment().value("XDG_DATA_DIRS").toUtf8());
  }
  // request builds the DownloadDoc notification. isNew is a QVariant so cases can send it as an
  // int or as a string.
  QVariantMap request(const QString& document, const QVariant& isNew) {
    return {{"action", "DownloadDoc"},
            {"download_url", server.url(document)},
            {"placeholder_url", server.url("/placeholders.xml")},
            {"upload_url", server.url("/")},
            {"is_new_doc", isNew}};
  }
  QList<QJsonObject> alerts() const { return zuvo::test::readJsonLines(alertLog_); }

  FakeDocumentServer server;
  EditorProcess editor;
  QString alertLog_;
};

}  // namespace

TEST_F(EditorDownload, NewLetterIsFetchedFilledAndRecorded) {
  FakeWordProcessor fake({.notifications = true});
  ASSERT_TRUE(fake.start());
  // The list gives Name and Date, matching the letter's tags.
  server.route("/placeholders.xml", FakeReply{200, {}, "<list><Name>Ann Lee</Name><Date>1 May</Date></list>"});
  server.route("/docs/Letter_2024_ABC123.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(editor.start());

  EditorProcess::post(request("/docs/Letter_2024_ABC123.docx", 0));
  // The database row is written last, so waiting for it waits for the whole flow. The editor's
  // output is printed on failure.
  ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty(); }, std::chrono::seconds(30))) << editor.output().toStdString();

  const QList<zuvo::test::JournaledRequest> requests = server.requests();
  // The placeholder list is fetched before the document.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].path, "/placeholders.xml");
  EXPECT_EQ(requests[1].path, "/docs/Letter_2024_ABC123.docx");

  // The letter is stored in a folder named by its token, under the download folder.
  const QString file = GlobalData::sharedGlobalData().getDocumentDownloadURL().toLocalFile() + "ABC123/Letter_2024_ABC123.docx";
  EXPECT_EQ(readFile(file), kLetter);
  EXPECT_EQ(fake.scripts().size(), 3);  // list, Name, Date
  // Every exact "<<Name>>" is filled, while "<<name>>" and the CRLF stay as they were.
  EXPECT_EQ(fake.text(file), "Dear Ann Lee,\r\nAnn Lee, <<name>> and Ann Lee on 1 May.");
  ASSERT_EQ(fake.journal("notify").size(), 1);
  EXPECT_EQ(fake.journal("notify")[0]["summary"].toString(), "Downloading...");

  const QStringList r = rows();
  ASSERT_EQ(r.size(), 1);
  const QStringList fields = r[0].split('|');
  EXPECT_EQ(fields[0], "Letter_2024_ABC123.docx");
  // The modified field is the file's own modification time, in whole seconds and this exact
  // format.
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(fields[1]).hasMatch()) << fields[1].toStdString();
  EXPECT_EQ(fields[1], QFileInfo(file).lastModified().toString("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(fields[2], "ABC123");
  EXPECT_TRUE(editor.waitForOutput("Letter_2024_ABC123.docx : Document details inserted into database successfully"));
  // One folder watcher runs for the letter once the row is in.
  EXPECT_TRUE(waitUntil([&] { return watcherThreads(editor.pid()) == 1; }));
  EXPECT_TRUE(alerts().isEmpty());
}

// When is_new_doc is "1", no list is fetched and no script runs. The file is handed to the word
// processor unchanged.
TEST_F(EditorDownload, LetterThatIsNotNewIsOpenedAsItIs) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/docs/Letter_2024_ABC123.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(editor.start());

  EditorProcess::post(request("/docs/Letter_2024_ABC123.docx", "1"));
  ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty(); }, std::chrono::seconds(30))) << editor.output().toStdString();
  EXPECT_TRUE(server.requestsTo("/placeholders.xml").isEmpty());
  EXPECT_TRUE(fake.scripts().isEmpty());
  // The open may come after the row, so it is awaited.
  ASSERT_TRUE(waitUntil([&] { return !fake.journal("open").isEmpty(); }));
  EXPECT_EQ(fake.journal("open")[0]["path"].toString(),
            GlobalData::sharedGlobalData().getDocumentDownloadURL().toLocalFile() + "ABC123/Letter_2024_ABC123.docx");
}

TEST_F(EditorDownload, MissingWordProcessorAndBrokenListAreAlerts) {
  // The list holds a raw non-ASCII byte rather than well-formed text, and the editor reports it as
  // a parsing failure.
  server.route("/placeholders.xml", FakeReply{200, {}, "<list><Name>Jos\xe9</Name></list>"});
  server.route("/docs/Letter_2024_ABC123.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(editor.start());

  // No fake is installed yet, so no desktop entry is found and the editor alerts before fetching
  // anything.
  EditorProcess::post(request("/docs/Letter_2024_ABC123.docx", "0"));
  ASSERT_TRUE(waitUntil([&] { return alerts().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(alerts()[0]["message"].toString(), "Microsoft Word application not found");
  EXPECT_EQ(alerts()[0]["informative"].toString(), "Install Microsoft Word 2016 or later for Editing Letters.");

  FakeWordProcessor fake;  // installs the desktop entry
  EditorProcess::post(request("/docs/Letter_2024_ABC123.docx", "0"));
  ASSERT_TRUE(waitUntil([&] { return alerts().size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(alerts()[1]["message"].toString(), "Error");
  EXPECT_EQ(alerts()[1]["informative"].toString(), "Placeholder data parsing failed.");
  // The pause gives time for a download that would wrongly follow the failed list to show up
  // before the check.
  zuvo::test::spin(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.requestsTo("/docs/Letter_2024_ABC123.docx").isEmpty());
  // The download never happens, so no folder watcher is started.
  EXPECT_EQ(watcherThreads(editor.pid()), 0);
}

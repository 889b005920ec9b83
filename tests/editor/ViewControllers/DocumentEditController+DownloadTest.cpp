// The document controller's first steps and opening, in process: the controller runs on its
// own thread as in the editor, against the fake document server and the fake word processor.
#include "common/AAPLFileTreeWatcherThread.h"
#include "platform/core/TestHooks.h"
#include "platform/fs/Paths.h"
#include "editor/DocumentEditControllerTestPeer.h"
#include "editor/GlobalData.h"
#include "editor/PlaceHolderWindowController.h"
#include "editor/WordScripts.h"
#include "platform/desktop/WordProcessor.h"

#include "common/Log.h"
#include "support/AlertLog.h"
#include "support/FakeDocumentServer.h"
#include "support/FakeWordProcessor.h"
#include "support/JsonLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWidget>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sched.h>
#include <thread>
#include <vector>

using Peer = DocumentEditControllerTestPeer;
using zuvo::test::FakeDocumentServer;
using zuvo::test::FakeReply;
using zuvo::test::FakeWordProcessor;
using zuvo::test::readFile;
using zuvo::test::waitUntil;
using zuvo::test::writeFile;

namespace {

// The letter holds "<<Name>>" three times, "<<DOB>>" once, and a lowercase "<<name>>" that no
// "Name" entry ever fills. Its first line ends in CRLF.
const QByteArray kLetter = "Dear <<Name>>,\r\n<<Name>> and <<name>> and <<Name>>. Born <<DOB>>.";

// One row of tb_documents, each column read as a string.
struct Row {
  QString name, modified, token;
};

class DocumentDownload : public ::testing::Test {
 protected:
  // The alert log is fresh for each test, and XDG_DATA_DIRS points at a new empty folder. Logging
  // goes only to files in logsFolder, which logText reads back. The documents folder is made and
  // the schema is run on the database, which is created if absent, so each test starts with the
  // tables present.
  void SetUp() override {
    alertLog_ = zuvo::test::makeTempDir("alerts") + "/alerts.jsonl";
    zuvo::testhooks::setAlertLogFile(alertLog_);
    qputenv("XDG_DATA_DIRS", zuvo::test::makeTempDir("no-apps").toUtf8());
    zuvo::LogOptions options;
    options.systemLog = false;
    zuvo::setupLog(zuvo::paths::logsFolder(), "com.roza.zuvoeditor", "ZuvoEditor", options);
    GlobalData& g = GlobalData::sharedGlobalData();
    ASSERT_TRUE(QDir().mkpath(g.getDocumentDownloadURL().toLocalFile()));
    SQLite::Database db(QFile::encodeName(g.getDatabasePath()).toStdString(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(zuvo::test::editorDatabaseSchema());
  }
  // The case's letters end as closed ones do: their watchers stop and their token folders are
  // let go, so that no later case in this process meets them still open.
  void TearDown() override {
    // Each watcher is stopped first; then each token folder found is marked as closing and then
    // closed in the registry, in that order.
    for (const auto& c : made_) c->stopWatchingFolder();
    for (const QString& token : QDir(documents()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      zuvo::test::folderRegistry().beginClosingBackup(token);
      zuvo::test::folderRegistry().endClosingBackup(token);
    }
    zuvo::testhooks::setAlertLogFile({});
  }

  // `more` changes the request before the controller is made.
  std::shared_ptr<DocumentEditController> controller(const QString& downloadPath, const QString& isNew = "1",
                                                     const std::function<void(DocumentRequest&)>& more = {}) {
    // Every request points its list and upload URLs at the fake server. made_ keeps each
    // controller alive so that TearDown can stop its watcher.
    DocumentRequest request;
    request.download_url = server.url(downloadPath);
    request.placeholder_url = server.url("/placeholders.xml");
    request.upload_url = server.url("/");
    request.is_new_doc = isNew;
    if (more) more(request);
    auto c = DocumentEditController::create(request, zuvo::test::folderRegistry());
    made_.push_back(c);
    return c;
  }
  // With an empty request there is no download URL, so tests can call the parse and finish steps
  // directly without a download.
  static std::shared_ptr<DocumentEditController> bareController() {
    return DocumentEditController::create({}, zuvo::test::folderRegistry());
  }
  // Starts the controller and waits until its document is watched or its log shows the end.
  void runUntil(const std::shared_ptr<DocumentEditController>& c, const std::function<bool()>& done) {
    c->start();
    // Each wait is bounded at 30 seconds, and a timeout fails the test without stopping it.
    EXPECT_TRUE(waitUntil(done, std::chrono::seconds(30)));
  }
  // A controller counts as watched only when its watcher exists, is running and ignores its own
  // changes; all three must hold.
  static bool watched(const std::shared_ptr<DocumentEditController>& c) {
    const auto& watcher = Peer::watcher(*c);
    return watcher && watcher->isExecuting() && watcher->ignoreOwnChanges();
  }
  QList<QJsonObject> alerts() const { return zuvo::test::readJsonLines(alertLog_); }
  ::testing::AssertionResult alerted(const QString& message, const QString& informative) const {
    return zuvo::test::anAlert(alertLog_, {.message = message, .informative = informative, .buttons = QStringList{"Ok"}});
  }
  static QString logText() {
    // The log is flushed first, so lines still buffered are found; every file in the logs folder
    // is then joined.
    zuvo::flushLog();
    QString all;
    for (const QFileInfo& f : QDir(zuvo::paths::logsFolder()).entryInfoList(QDir::Files))
      all += QString::fromUtf8(readFile(f.filePath()));
    return all;
  }
  static bool logged(const QString& text) { return logText().contains(text); }
  static QString documents() { return GlobalData::sharedGlobalData().getDocumentDownloadURL().toLocalFile(); }
  // The database is opened again on each call, so the rows reflect what the controller has
  // committed by then.
  static QList<Row> rows() {
    QList<Row> out;
    SQLite::Database db(QFile::encodeName(GlobalData::sharedGlobalData().getDatabasePath()).toStdString());
    SQLite::Statement q(db, "select name, modified, token from tb_documents");
    while (q.executeStep())
      out << Row{QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString()),
                 QString::fromStdString(q.getColumn(2).getString())};
    return out;
  }

  FakeDocumentServer server;
  QString alertLog_;
  std::vector<std::shared_ptr<DocumentEditController>> made_;
};

}  // namespace

// The list parser keeps the outermost element as a key with an empty value, leaves a bare "&" as
// it is, and decodes only &apos;. It turns a lone line feed into CRLF, so "1 Road\nTown" becomes
// "1 Road\r\nTown", while an existing CRLF stays as one. Text after an end tag overwrites that
// element's value, so "\n" after </A> gives A the value "\r\n". The last piece of text and the
// last occurrence of a key win. Non-ASCII bytes, text that is not XML, an empty list and an
// unclosed one are refused.
TEST_F(DocumentDownload, ListReaderQuirks) {
  const struct {
    const char* name;
    QByteArray list;
    std::optional<PlaceholderDictionary> values;
  } cases[] = {
      {"outermost element is a key", "<list><Name>Ann</Name></list>", PlaceholderDictionary{{"list", ""}, {"Name", "Ann"}}},
      {"bare ampersand", "<l><A>Tom & Jerry &&</A></l>", PlaceholderDictionary{{"l", ""}, {"A", "Tom & Jerry &&"}}},
      {"only &apos; is decoded", "<l><A>O&apos;Brien &amp; &lt;x&gt; &#65;</A></l>",
       PlaceholderDictionary{{"l", ""}, {"A", "O'Brien &amp; &lt;x&gt; &#65;"}}},
      {"line feed becomes CRLF", "<l><A>1 Road\nTown\r\nX</A></l>", PlaceholderDictionary{{"l", ""}, {"A", "1 Road\r\nTown\r\nX"}}},
      {"text after an end tag belongs to that element", "<l><A>x</A>\n<B>y</B></l>",
       PlaceholderDictionary{{"l", ""}, {"A", "\r\n"}, {"B", "y"}}},
      {"last piece wins", "<l><A>x<![CDATA[y]]></A><B>p<!-- c -->q</B></l>",
       PlaceholderDictionary{{"l", ""}, {"A", "y"}, {"B", "q"}}},
      {"last occurrence wins", "<l><A>1</A><A>2</A><B>3</B><B/></l>", PlaceholderDictionary{{"l", ""}, {"A", "2"}, {"B", ""}}},
      {"attributes ignored", "<l v='1'><A k=\"&\">a</A></l>", PlaceholderDictionary{{"l", ""}, {"A", "a"}}},
      {"other words unchanged", "<l><A>  tell \"x\" \\ end  </A></l>", PlaceholderDictionary{{"l", ""}, {"A", "  tell \"x\" \\ end  "}}},
      {"byte above 127", "<l><A>Jos\xc3\xa9</A></l>", std::nullopt},
      {"not xml", "Name=Ann", std::nullopt},
      {"empty", "", std::nullopt},
      {"unclosed", "<l><A>x</A>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ctl = bareController();  // no download URL: the end of the parse is refused
    const bool parsed = ctl->parsePlaceholderList(c.list);
    // The result must match whether values were expected; ASSERT stops the case before an empty
    // optional could be dereferenced.
    ASSERT_EQ(parsed, c.values.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(*Peer::placeholders(*ctl), *c.values) << c.name;
    }
  }
}

// The same entity declarations are given straight to the parser, with no window; after 300 ms the
// server must have seen no request at all.
TEST_F(DocumentDownload, ListWithEntitiesMakesNoRequest) {
  ASSERT_TRUE(server.start());
  const QByteArray list = "<?xml version='1.0'?>\n<!DOCTYPE l [\n<!ENTITY e SYSTEM '" + server.url("/evil").toUtf8() +
                          "'>\n<!ENTITY % p SYSTEM '" + server.url("/param").toUtf8() + "'>\n%p;\n]>\n<l><a>&e;</a></l>";
  auto ctl = bareController();
  ctl->parsePlaceholderList(list);
  zuvo::test::spin(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.requests().isEmpty());
}

// The list is fetched before the document, and each of its four entries, the outermost "list"
// included, runs one script. "&amp;" is not decoded, so it lands literally, and "<<name>>" stays
// unfilled. One "Downloading..." notification is sent. The single row's modified time equals the
// file's mtime to the second, and each step is logged with no error.
TEST_F(DocumentDownload, NewDocumentIsFilledRecordedAndWatched) {
  FakeWordProcessor fake({.notifications = true});
  ASSERT_TRUE(fake.start());
  server.route("/placeholders.xml", FakeReply{200, {}, "<list><Name>Ann &amp; \"Bo\"</Name><DOB>1 Jan</DOB><Unused>x</Unused></list>"});
  server.route("/docs/Letter_2024_ABC123.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  // An is_new_doc of "0" is the value that makes the controller fetch the list and fill the
  // letter.
  auto c = controller("/docs/Letter_2024_ABC123.docx", "0");
  runUntil(c, [&] { return watched(c); });

  const QList<zuvo::test::JournaledRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].path, "/placeholders.xml");
  EXPECT_EQ(requests[1].path, "/docs/Letter_2024_ABC123.docx");

  // The folder is named after the token taken from the URL, and the file keeps its full name
  // inside it.
  const QString file = documents() + "ABC123/Letter_2024_ABC123.docx";
  EXPECT_EQ(readFile(file), kLetter);
  EXPECT_EQ(QDir(documents() + "ABC123").entryList(QDir::Files | QDir::Hidden).size(), 2);  // the file and its lock
  EXPECT_EQ(fake.scripts().size(), 4);  // one per entry, the outermost included
  EXPECT_EQ(fake.text(file), "Dear Ann &amp; \"Bo\",\r\nAnn &amp; \"Bo\" and <<name>> and Ann &amp; \"Bo\". Born 1 Jan.");
  ASSERT_EQ(fake.journal("notify").size(), 1);
  EXPECT_EQ(fake.journal("notify")[0]["summary"].toString(), "Downloading...");
  EXPECT_EQ(fake.journal("notify")[0]["body"].toString(), "Downloading document...");

  const QList<Row> r = rows();
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r[0].name, "Letter_2024_ABC123.docx");
  EXPECT_EQ(r[0].token, "ABC123");
  EXPECT_EQ(r[0].modified, QFileInfo(file).lastModified().toString("yyyy-MM-dd HH:mm:ss"));
  for (const char* m : {"Letter_2024_ABC123.docx : Downloading document completed",
                        "Letter_2024_ABC123.docx : Opening document for editing",
                        "Letter_2024_ABC123.docx : Replacing placeholders started",
                        "Letter_2024_ABC123.docx : Replacing placeholders completed",
                        "Letter_2024_ABC123.docx : Document details inserted into database successfully"})
    EXPECT_TRUE(logged(m)) << m;
  // No line of the log may contain "Error".
  EXPECT_FALSE(logged("Error"));
  EXPECT_TRUE(alerts().isEmpty());
}

// In a template, the fields are filled first, with two scripts for "l" and "Name". The defaults
// list is then fetched as the last request, and the insertion window is shown with its title, kept
// on top, with no maximize button and the two default names.
TEST_F(DocumentDownload, TemplateOpensTheInsertionWindowAfterFilling) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/placeholders.xml", FakeReply{200, {}, "<l><Name>Ann</Name></l>"});
  server.route("/defaults.xml", FakeReply{200, {}, "<l><a>Name</a><b>DOB</b></l>"});
  server.route("/docs/T_T9.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  const auto asTemplate = [&](DocumentRequest& r) {
    r.is_template_doc = true;
    r.xml_path = server.url("/defaults.xml");
  };
  auto c = controller("/docs/T_T9.docx", "0", asTemplate);
  runUntil(c, [&] { return watched(c); });
  ASSERT_TRUE(Peer::window(*c));
  QWidget* window = Peer::window(*c)->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Placeholder");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->findChild<QComboBox*>("placeholderButton")->count(), 2);
  EXPECT_EQ(fake.scripts().size(), 2);  // filled first
  EXPECT_EQ(server.requests().last().path, "/defaults.xml");

  // Asked for again while open, its window closed by the user: that window comes back, and
  // the second request opens none of its own and fills nothing.
  window->close();
  auto again = controller("/docs/T_T9.docx", "0", asTemplate);
  // The second controller's run ends once the first window is visible again, which shows that the
  // same window was reopened.
  runUntil(again, [&] { return window->isVisible(); });
  EXPECT_FALSE(Peer::window(*again));
  EXPECT_EQ(fake.scripts().size(), 2);
  c->stopWatchingFolder();
}

TEST_F(DocumentDownload, NotNewFetchesNoListAndRunsNoScript) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/docs/ABC123", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  // None of these values, including "(null)" and the empty string, leads to a list fetch or to
  // filling.
  for (const QString isNew : {"1", "(null)", ""}) {
    auto c = controller("/docs/ABC123", isNew);
    runUntil(c, [&] { return watched(c); });
    EXPECT_FALSE(Peer::placeholders(*c));
    c->stopWatchingFolder();  // the next request opens the letter anew
  }
  EXPECT_TRUE(server.requestsTo("/placeholders.xml").isEmpty());
  EXPECT_TRUE(fake.scripts().isEmpty());
  // The name has no underscore and no extension, so the whole segment is both the folder and the
  // file name.
  EXPECT_EQ(readFile(documents() + "ABC123/ABC123"), kLetter);
  // Each of the three runs records its own row, even though they are for the same letter.
  EXPECT_EQ(rows().size(), 3);
}

// No fake word processor is set up at all: the alert comes before any request reaches the server.
TEST_F(DocumentDownload, WordMissingEndsTheDocumentWithAnAlert) {
  ASSERT_TRUE(server.start());
  auto c = controller("/docs/A_X1.docx", "0");
  runUntil(c, [&] { return !alerts().isEmpty(); });
  EXPECT_TRUE(alerted("Microsoft Word application not found", "Install Microsoft Word 2016 or later for Editing Letters."));
  EXPECT_TRUE(logged("Word application not found"));
  zuvo::test::spin(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().isEmpty());
}

// The controller is not started here; downloadWordDocument runs on a plain thread of the test
// instead.
TEST_F(DocumentDownload, OfflineEndsTheDocumentWithAnAlert) {
  FakeWordProcessor fake;
  ASSERT_TRUE(server.start());
  auto c = controller("/docs/A_X1.docx");
  // The controller's thread in a network of its own without even loopback: no route anywhere.
  bool isolated = false;
  std::thread t([&] {
    // unshare with CLONE_NEWNET moves only this thread into a new network namespace, where it has
    // no route to the server. The test is skipped if that call fails.
    isolated = ::unshare(CLONE_NEWNET) == 0;
    if (isolated) c->downloadWordDocument();  // alerts go to the alert log without the main loop
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace for a thread here";
  // The offline alert carries an empty message and only the informative text.
  EXPECT_TRUE(waitUntil([&] { return alerted("", "The internet connection appears to be offline."); }));
  EXPECT_TRUE(server.requests().isEmpty());
}

// A 404, a body that is not UTF-8, plain text, a closed port and a body of 5 << 20 bytes
// (5,242,880) each end with the same alert. The document route exists, so a download attempt would
// show up in the journal, yet none is made and no X1 folder appears.
TEST_F(DocumentDownload, FailedListGivesTheAlertAndNoDownload) {
  FakeWordProcessor fake;
  server.route("/list-404.xml", FakeReply{404, {}, ""});
  server.route("/list-latin.xml", FakeReply{200, {}, "<l><A>Jos\xe9</A></l>"});
  server.route("/list-text.xml", FakeReply{200, {}, "Name: Ann"});
  // Well formed, but far longer than any list: refused rather than read and parsed.
  const QString huge = zuvo::test::makeTempDir("list") + "/huge.xml";
  writeFile(huge, "<l><A>" + QByteArray(5 << 20, 'x') + "</A></l>");
  server.route("/list-huge.xml", FakeReply{.bodyFile = huge});
  server.route("/docs/A_X1.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  const QStringList lists{server.url("/list-404.xml"), server.url("/list-latin.xml"), server.url("/list-text.xml"),
                          "http://127.0.0.1:1/list.xml", server.url("/list-huge.xml")};
  int expected = 0;
  for (const QString& list : lists) {
    auto c = controller("/docs/A_X1.docx", "0", [&](DocumentRequest& r) { r.placeholder_url = list; });
    // Each run waits for one more alert than the runs before it raised, so each list must add its
    // own.
    runUntil(c, [&] { return alerts().size() > expected; });
    ++expected;
    EXPECT_TRUE(alerted("Error", "Placeholder data parsing failed.")) << list.toStdString();
  }
  zuvo::test::spin(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requestsTo("/docs/A_X1.docx").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(documents() + "X1"));
}

TEST_F(DocumentDownload, ErrorStatusLeavesNothingUnderTheDocumentsName) {
  FakeWordProcessor fake;
  server.route("/docs/Letter_N1.docx", FakeReply{404, {}, "<html>Not found</html>"});
  server.route("/docs/Letter_N2.docx", FakeReply{500, {}, "oops"});
  ASSERT_TRUE(server.start());
  // N2 is left over from before and cannot be backed up here (no Backup folder): its copy must
  // survive, and nothing is downloaded over it.
  QDir().mkpath(documents() + "N2");
  writeFile(documents() + "N2/Letter_N2.docx", kLetter);
  for (const char* path : {"/docs/Letter_N1.docx", "/docs/Letter_N2.docx"}) {
    auto c = controller(path);
    const QString message = QStringLiteral("Error while downloading document : ");
    // The error message is counted before each run, because both runs log the same text.
    const int before = int(logText().count(message));
    runUntil(c, [&] { return logText().count(message) > before; });
    EXPECT_FALSE(Peer::watcher(*c));
  }
  EXPECT_FALSE(QFileInfo::exists(documents() + "N1/Letter_N1.docx"));
  // N1 must be empty or absent: no partial file, lock or hidden file is left.
  EXPECT_EQ(QDir(documents() + "N1").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{});
  EXPECT_EQ(readFile(documents() + "N2/Letter_N2.docx"), kLetter);
  EXPECT_EQ(QDir(documents() + "N2").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{"Letter_N2.docx"});
  EXPECT_TRUE(fake.journal("open").isEmpty());
  EXPECT_TRUE(rows().isEmpty());
}

// Asked for again while it is open and typed into: the open copy stays as it is with its one
// watcher and is brought to the front; nothing is backed up, filled or recorded again.
TEST_F(DocumentDownload, LetterAskedForAgainWhileOpenIsKeptAsItIs) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/placeholders.xml", FakeReply{200, {}, "<l><Name>Ann</Name></l>"});
  server.route("/docs/Letter_K1.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  // The backup folder is made, so a backup could be written; the test later checks that none was.
  ASSERT_TRUE(QDir().mkpath(GlobalData::sharedGlobalData().getBackupDocumentPath()));
  auto first = controller("/docs/Letter_K1.docx", "0");
  runUntil(first, [&] { return watched(first); });
  // The word processor journals its opening, which may come late, and each filling script's.
  const qsizetype opened = 1 + fake.scripts().size();
  ASSERT_TRUE(waitUntil([&] { return fake.journal("open").size() == opened; }));
  const QString file = documents() + "K1/Letter_K1.docx";
  // Typing "Typed. " at the start of the open letter makes the fake's text differ from the bytes
  // on disk.
  ASSERT_TRUE(fake.setSelection(file, 0, 0));
  ASSERT_TRUE(zuvo::wordprocessor::runScript(zuvo::scripts::insertionScript("Typed. ")));
  const QString typed = fake.text(file);
  ASSERT_TRUE(typed.startsWith("Typed. Dear Ann,")) << typed.toStdString();
  const qsizetype scripts = fake.scripts().size();

  auto again = controller("/docs/Letter_K1.docx", "0");
  runUntil(again, [&] { return logged("Letter_K1.docx : Asked for again while open, kept as it is"); });
  // The document is fetched a second time, yet the file on disk still holds the first download
  // while the fake keeps the typing.
  EXPECT_EQ(server.requestsTo("/docs/Letter_K1.docx").size(), 2);
  // Bringing the letter to the front shows up as one more "open" for the same path.
  EXPECT_TRUE(waitUntil([&] { return fake.journal("open").size() == opened + 1; })) << "brought to the front";
  EXPECT_EQ(fake.journal("open").last()["path"].toString(), file);
  EXPECT_EQ(fake.text(file), typed);
  EXPECT_EQ(fake.scripts().size(), scripts) << "not filled again";
  EXPECT_EQ(readFile(file), kLetter);
  EXPECT_TRUE(watched(first));
  EXPECT_FALSE(Peer::watcher(*again));
  EXPECT_FALSE(QFileInfo::exists(GlobalData::sharedGlobalData().getBackupDocumentPath() + "/K1.zip"));
  EXPECT_FALSE(logged("Left over from an earlier run"));
  EXPECT_EQ(rows().size(), 1);
  EXPECT_EQ(QDir(documents() + "K1").entryList(QDir::Files | QDir::Hidden).size(), 2) << "the file and its lock";
  first->stopWatchingFolder();
}

// A plain file where the token folder belongs makes creating the folder fail; the file's content
// must be left exactly as it was.
TEST_F(DocumentDownload, FolderThatCannotBeMadeIsAFailedDownload) {
  FakeWordProcessor fake;
  server.route("/docs/Letter_F1.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  writeFile(documents() + "F1", "a file where the folder belongs");
  auto c = controller("/docs/Letter_F1.docx");
  runUntil(c, [&] { return logged("Error while downloading document : "); });
  EXPECT_TRUE(logged("Error creating Download Directory: "));
  EXPECT_EQ(readFile(documents() + "F1"), "a file where the folder belongs");
  EXPECT_FALSE(Peer::watcher(*c));
  EXPECT_TRUE(fake.journal("open").isEmpty());
  EXPECT_TRUE(rows().isEmpty());
}

// Every name is refused before any request: a dot-only segment, encoded slashes, an empty token
// and control characters. The data folder must list the same entries before and after, and the
// documents folder must stay empty.
TEST_F(DocumentDownload, UnsafeNamesAreRefusedAndNothingIsWrittenOutside) {
  FakeWordProcessor fake;
  server.setDefault(FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  // The data folder is the parent of the documents folder, so a path escaping by one level would
  // show up in this listing.
  const QString data = QFileInfo(documents()).dir().absolutePath();
  const QStringList before = QDir(data).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  const char* paths[] = {"/docs/..", "/docs/%2E%2E", "/docs/Letter_..%2F..%2FEvil.docx", "/docs/Letter_.docx",
                         "/docs/Letter_A%0AB.docx", "/docs/Letter_%00.docx", "/docs/x%2F..%2F..%2Fy_Z.docx", "/"};
  int count = 0;
  for (const char* path : paths) {
    auto c = controller(path);
    // Each refused name adds exactly one error line, so the count grows by one per path.
    runUntil(c, [&] { return logText().count("Error while downloading document : ") > count; });
    ++count;
    EXPECT_FALSE(Peer::watcher(*c)) << path;
  }
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(QDir(data).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), before);
  EXPECT_TRUE(QDir(documents()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// With every script failing, both entries ("l" and "Name") log one error each. Filling still
// reports completion, and the row is still written.
TEST_F(DocumentDownload, FailingScriptsAreLoggedPerEntryAndTheRestFollows) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  fake.setFailScripts(true);
  server.route("/placeholders.xml", FakeReply{200, {}, "<l><Name>Ann</Name></l>"});
  server.route("/docs/Letter_S1.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  auto c = controller("/docs/Letter_S1.docx", "0");
  runUntil(c, [&] { return watched(c); });
  EXPECT_EQ(logText().count("Letter_S1.docx : Error occurred while replacing placeholders"), 2);
  EXPECT_TRUE(logged("Letter_S1.docx : Replacing placeholders completed"));
  EXPECT_EQ(rows().size(), 1);
}

// Values that go to the letter through their tag's sentinel ("<" or ">" in them), refused by
// the word processor: a refused second step puts the tag back, a sentinel whose restoring was
// refused too never takes another tag's value, and the user hears once per letter which tags
// are left and why.
TEST_F(DocumentDownload, RefusedValuesLeaveTheirTagsNeverMixAndAreNamedOnce) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/placeholders.xml", FakeReply{200, {}, "<l><A><![CDATA[<x>]]></A><B><![CDATA[<y>]]></B></l>"});
  const QByteArray letter = "A=<<A>>, B=<<B>>, again <<A>> and <<B>>.";
  const QString reason = "the letter is in use by another user on another host";
  // In case M2, the sentinel for "<<A>>" is what is left in the letter once restoring the tag is
  // refused as well.
  const QString sentinelA = zuvo::scripts::sentinelFor("<<A>>");
  ASSERT_TRUE(server.start());
  const struct {
    QString token;
    QStringList refused;  // scripts holding one of these are refused
    QString text, unfilled;
  } cases[] = {
      {"M1", {"<x>"}, "A=<<A>>, B=<y>, again <<A>> and <y>.", "<<A>>"},
      {"M2", {"<x>", "selection text \"<<A>>\""},
       "A=" + sentinelA + ", B=<y>, again " + sentinelA + " and <y>.", "<<A>>"},
      {"M3", {"<"}, QString::fromUtf8(letter), "<<A>>, <<B>>, <<l>>"},  // the list's own element too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.toStdString());
    const QString name = "Letter_" + c.token + ".docx";
    server.route("/docs/" + name, FakeReply{200, {}, letter});
    fake.refuseScripts(c.refused, reason);
    const qsizetype before = alerts().size();
    auto ctl = controller("/docs/" + name, "0");
    runUntil(ctl, [&] { return watched(ctl); });
    const QString file = documents() + c.token + "/" + name;
    EXPECT_TRUE(waitUntil([&] { return fake.text(file) == c.text; })) << fake.text(file).toStdString();
    ASSERT_TRUE(waitUntil([&] { return alerts().size() > before; }));
    // After the first alert, the test waits 200 ms and checks that no second alert arrived for the
    // same letter.
    zuvo::test::spin(std::chrono::milliseconds(200));
    ASSERT_EQ(alerts().size(), before + 1);
    const QJsonObject alert = alerts().last();
    EXPECT_EQ(alert["message"].toString(), "Some placeholders of " + name + " could not be filled.");
    EXPECT_EQ(alert["informative"].toString().toStdString(),
              ("Not filled: " + c.unfilled + ". Reason: " + reason + ". Fill them in by hand before the letter is sent.")
                  .toStdString());
    EXPECT_TRUE(logged(name + " : Error occurred while replacing placeholders"));
    EXPECT_TRUE(logged(name + " : <<A>> : " + reason));
    EXPECT_TRUE(logged(name + " : Replacing placeholders completed"));
    ctl->stopWatchingFolder();
  }
  // Only in M2 was restoring refused, so only M2 logs that "<<A>>" could not be put back.
  EXPECT_TRUE(logged("Letter_M2.docx : <<A>> could not be put back : " + reason));
  EXPECT_FALSE(logged("Letter_M1.docx : <<A>> could not be put back"));
}

// A row that cannot be written never keeps the folder from being watched.
TEST_F(DocumentDownload, FailedInsertStillWatchesAndMissingFileNoRow) {
  FakeWordProcessor fake;
  ASSERT_TRUE(fake.start());
  server.route("/docs/Letter_D1.docx", FakeReply{200, {}, kLetter});
  ASSERT_TRUE(server.start());
  // With the database file removed, the insert fails. The file is not created again, and the
  // folder is still watched.
  QFile::remove(GlobalData::sharedGlobalData().getDatabasePath());
  auto c = controller("/docs/Letter_D1.docx");
  runUntil(c, [&] { return logged("Error while inserting document details into database"); });
  EXPECT_TRUE(zuvo::test::waitUntil([&] { return watched(c); }));
  // The alert is shown from the main thread's queue, possibly after the watcher started.
  EXPECT_TRUE(zuvo::test::waitUntil([&] { return !alerts().isEmpty(); }));
  EXPECT_EQ(alerts().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(GlobalData::sharedGlobalData().getDatabasePath()));  // not made empty
  c->stopWatchingFolder();

  // A record whose file is gone: no row, nothing logged, still watched.
  auto d = bareController();
  auto info = std::make_shared<DocInfo>();
  info->fileName = "Gone_G1.docx";
  info->token = "G1";
  info->destinationFolderPath = documents() + "G1";
  info->destinationFilePath = documents() + "G1/Gone_G1.docx";
  info->is_new_doc = "1";
  QDir().mkpath(info->destinationFolderPath);
  d->downloadDidFinish(info);
  EXPECT_TRUE(watched(d));
  EXPECT_EQ(Peer::watcher(*d)->paths(), QStringList{info->destinationFolderPath});
  EXPECT_FALSE(logged("Gone_G1.docx : Document details inserted"));
  d->stopWatchingFolder();
}

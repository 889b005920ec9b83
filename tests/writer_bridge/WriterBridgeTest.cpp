// ZuvoWriterBridge against the real LibreOffice (headless, a profile in the test's own
// home; visible on the test's own display where a case needs questions or dialogs), called
// over the session bus exactly as the editor calls it.
#include "editor/WordScripts.h"
#include "platform/desktop/WordProcessor.h"
#include "platform/office/OfficeLockFile.h"
#include "platform/office/OfficePipes.h"
#include "platform/office/OfficeProgram.h"
#include "support/GuiSession.h"
#include "support/TestSupport.h"
#include "writer_bridge/Scripts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Readable failures: QString and its lists as text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace zuvo {
namespace {

using namespace std::chrono_literals;
namespace wp = wordprocessor;

const QString kPython = QStringLiteral("/usr/bin/python3");

QString bridgeProgram() { return test::binaryPath(QStringLiteral("writer_bridge/ZuvoWriterBridge")); }

struct Reply {
  bool ok = false;
  QString errorName;
  QString errorMessage;
};

Reply callScript(const QString& source, int timeoutMs = 120'000) {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(wp::kScriptService),
                                                     QString::fromLatin1(wp::kScriptPath),
                                                     QString::fromLatin1(wp::kScriptInterface), QStringLiteral("DoScript"));
  call << source;
  const QDBusMessage r = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
  return {r.type() == QDBusMessage::ReplyMessage, r.errorName(), r.errorMessage()};
}

bool nameOwned() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(wp::kScriptService));
}

// The process that listens on a unix socket, or -1.
pid_t socketPeer(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(path);
  std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof addr.sun_path - 1));
  pid_t pid = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  ::close(fd);
  return pid;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

QStringList strings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& e : v.toArray()) out << (e.isArray() ? strings(e).join(QStringLiteral(" | ")) : e.toString());
  return out;
}

// A CUPS of the test's own (tests/fixtures/private_cups.py): its default printer captures every
// job; CUPS_SERVER points everything the test starts at it until it is stopped.
struct PrivateCups {
  QString fixture = test::sourcePath(QStringLiteral("tests/fixtures/private_cups.py"));
  QString dir = test::makeTempDir(QStringLiteral("cups"));
  QString error;
  bool start() {
    QByteArray out, err;
    if (test::runProgram(kPython, {fixture, QStringLiteral("start"), dir}, &out, &err) != 0) {
      error = QString::fromUtf8(err);
      return false;
    }
    qputenv("CUPS_SERVER", out.trimmed());
    return true;
  }
  ~PrivateCups() {
    test::runProgram(kPython, {fixture, QStringLiteral("stop"), dir});
    qunsetenv("CUPS_SERVER");
  }
  // The captured jobs in the order they were printed.
  QList<QJsonObject> jobs() const {
    QByteArray out;
    test::runProgram(kPython, {fixture, QStringLiteral("jobs"), dir}, &out);
    QList<QJsonObject> list;
    for (const QByteArray& line : out.split('\n'))
      if (!line.isEmpty()) list << QJsonDocument::fromJson(line).object();
    return list;
  }
};

class WriterBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("ZUVO_OFFICE_HEADLESS", "1");  // inherited by every bridge the test starts
    docs_ = test::makeTempDir(QStringLiteral("docs"));
    pipe_ = office::acceptorPipeName();
  }

  void TearDown() override {
    const pid_t office = socketPeer(socket());
    if (office > 0) {
      probe({QStringLiteral("terminate")});
      if (!test::waitUntil([&] { return processGone(office); }, 15s)) ::kill(office, SIGKILL);
    }
    for (auto& b : bridges_) {
      if (b->state() == QProcess::NotRunning) continue;
      b->terminate();
      if (!b->waitForFinished(10'000)) b->kill();
      b->waitForFinished(5'000);
    }
    qunsetenv("ZUVO_OFFICE_HEADLESS");
    qunsetenv("ZUVO_OFFICE_TIMEOUT_MS");
  }

  QString socket() const { return officepipes::pipeSocketPath(pipe_, ::getuid()); }

  QProcess* startBridge(const QStringList& files) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(bridgeProgram(), files);
    EXPECT_TRUE(p->waitForStarted());
    bridges_.push_back(std::move(p));
    return bridges_.back().get();
  }

  QString probe(const QStringList& args, int* rc = nullptr) {
    QByteArray out, err;
    const int code = test::runProgram(
        kPython, QStringList{test::sourcePath(QStringLiteral("tests/writer_bridge/office_probe.py")), pipe_} + args,
        &out, &err);
    if (rc) *rc = code;
    if (code != 0 && !rc) ADD_FAILURE() << "probe " << args.join(' ').toStdString() << ": " << err.toStdString();
    return QString::fromUtf8(out);
  }

  QJsonObject text(const QString& path) {
    return QJsonDocument::fromJson(probe({QStringLiteral("text"), path}).toUtf8()).object();
  }
  // Empty while LibreOffice does not answer yet.
  QStringList openDocuments() {
    int rc = 0;
    return probe({QStringLiteral("documents")}, &rc).split('\n', Qt::SkipEmptyParts);
  }

  // A .docx letter: each line a body paragraph, "|" between runs of alternating formatting.
  QString makeLetter(const QString& path, const QStringList& lines) {
    const int rc = test::runProgram(
        kPython, QStringList{test::sourcePath(QStringLiteral("tests/writer_bridge/make_letter.py")), path} + lines);
    EXPECT_EQ(rc, 0);
    return path;
  }

  // Every placeholder filled the way the editor does it: its scripts one after another.
  void fill(const QString& path, const QList<std::pair<QString, QString>>& values) {
    for (const auto& [name, value] : values)
      for (const QString& s : scripts::placeholderScripts(path, scripts::tagFor(name), value)) {
        const Reply r = callScript(s);
        EXPECT_TRUE(r.ok) << name.toStdString() << ": " << r.errorMessage.toStdString();
      }
  }

  // A listener on the pipe, spoiled (given away, opened to others): a letter's bridge never
  // connects to it and ends with the reason.
  void expectPipeRefused(const std::function<int(const QByteArray&)>& spoil, const char* reason) {
    QLocalServer impostor;
    QFile::remove(socket());
    ASSERT_TRUE(impostor.listen(socket()));
    ASSERT_EQ(spoil(QFile::encodeName(socket())), 0);
    const QString path = makeLetter(docs_ + QStringLiteral("/refused.docx"), {QStringLiteral("x")});
    QProcess* bridge = startBridge({path});
    ASSERT_TRUE(bridge->waitForFinished(30'000));
    EXPECT_EQ(bridge->exitCode(), 1);
    EXPECT_TRUE(bridge->readAllStandardError().contains(reason)) << reason;
    // The bridge has ended: a connection it made waits in the backlog already.
    impostor.waitForNewConnection(0);
    EXPECT_FALSE(impostor.hasPendingConnections());
    impostor.close();
  }

  QString docs_;
  QString pipe_;
  std::vector<std::unique_ptr<QProcess>> bridges_;
};

// LibreOffice as users have it: visible, on the test's own display, where a load can ask a
// question and a dialog can hold a document.
class WriterBridgeVisibleTest : public WriterBridgeTest {
 protected:
  void SetUp() override {
    WriterBridgeTest::SetUp();
    qunsetenv("ZUVO_OFFICE_HEADLESS");
    display_ = qgetenv("DISPLAY");
    ASSERT_TRUE(gui_.start()) << gui_.error().toStdString();
    qputenv("DISPLAY", gui_.display().toUtf8());
  }
  void TearDown() override {
    // A visible LibreOffice asks about unsaved changes when it is told to end: it is killed.
    if (const pid_t office = socketPeer(socket()); office > 0) {
      ::kill(office, SIGKILL);
      EXPECT_TRUE(test::waitUntil([&] { return processGone(office); }, 15s));
    }
    WriterBridgeTest::TearDown();
    qputenv("DISPLAY", display_);
  }

  QStringList dialogs() { return probe({QStringLiteral("dialogs")}).split('\n', Qt::SkipEmptyParts); }
  bool modified(const QString& path) { return probe({QStringLiteral("modified"), path}).trimmed() == QStringLiteral("true"); }
  QString firstLine(const QString& path) { return strings(text(path)["body"]).value(0); }
  // A fresh download put in the letter's place (a new file under the same name).
  void replace(const QString& path, const QString& line) {
    const QString fresh = makeLetter(docs_ + QStringLiteral("/download.docx"), {line});
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
  }
  // One placeholder's script, which must fail within seconds; its error text.
  QString fillFails(const QString& path, const QString& name, const QString& value) {
    QElapsedTimer t;
    t.start();
    const Reply r = callScript(scripts::placeholderScript(path, scripts::tagFor(name), value));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, QStringLiteral("com.roza.ScriptTarget.Error.Failed")) << r.errorMessage.toStdString();
    EXPECT_LT(t.elapsed(), 10'000);
    return r.errorMessage;
  }

  test::GuiSession gui_;
  QByteArray display_;
};

// Body, table, header and footer; a tag split across runs; whole words, case; a value that
// holds its own tag and quotes; in each format a letter comes in.
TEST_F(WriterBridgeTest, FillsEveryPlaceholderOfTheLetterInEachFormat) {
  const struct {
    const char* line;      // "|" starts a run of other formatting
    const char* expected;  // the paragraph after Name = Ann, City = "Oslo" <<City>>
  } body[] = {
      {"Dear <<Na|me>>,", "Dear Ann,"},
      {"<<name>> <<NAME>> <<Name >>", "<<name>> <<NAME>> <<Name >>"},
      {"x<<Name>> <<Name>>y <<Names>> 2<<Name>>", "x<<Name>> <<Name>>y <<Names>> 2<<Name>>"},
      {"(<<Name>>) <<Name>>. <<Name>>", "(Ann) Ann. Ann"},
      {"In <<City>>", "In \"Oslo\" <<City>>"},
  };
  QStringList lines, expected;
  for (const auto& b : body) {
    lines << QString::fromUtf8(b.line);
    expected << QString::fromUtf8(b.expected);
  }
  expected << QString();  // the paragraph after the table
  const QString docx = makeLetter(docs_ + QStringLiteral("/letter.docx"), lines);
  // The other formats were made from this very letter by LibreOffice's --convert-to.
  QStringList letters{docx};
  for (const char* ext : {"doc", "odt", "rtf"}) {
    const QString target = docs_ + QStringLiteral("/letter.") + QLatin1String(ext);
    ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("tests/writer_bridge/fixtures/letter.") + QLatin1String(ext)), target));
    letters << target;
  }

  QProcess* bridge = startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  for (const QString& letter : letters) {
    SCOPED_TRACE(letter.toStdString());
    QElapsedTimer t;
    t.start();
    fill(letter, {{QStringLiteral("Name"), QStringLiteral("Ann")}, {QStringLiteral("City"), QStringLiteral("\"Oslo\" <<City>>")}});
    std::printf("filled %s in %lld ms\n", qPrintable(QFileInfo(letter).fileName()), t.elapsed());
    const QJsonObject got = text(letter);
    EXPECT_EQ(strings(got["body"]), expected);
    EXPECT_EQ(strings(got["tables"]), QStringList{QStringLiteral("Table Ann | \"Oslo\" <<City>>")});
    EXPECT_EQ(strings(got["headers"]), QStringList{QStringLiteral("Header Ann")});
    EXPECT_EQ(strings(got["footers"]), QStringList{QStringLiteral("Footer \"Oslo\" <<City>>")});
  }
  EXPECT_EQ(bridge->state(), QProcess::Running);
}

// Each placeholder's script opens the letter again: the open document goes on being filled. A
// file replaced since it was loaded (a fresh download) is read anew while the document holds
// nothing unsaved; text the user typed and has not saved is never discarded: the script fails
// and an Open shows the document as it is.
TEST_F(WriterBridgeVisibleTest, OpensTheSameDocumentAgainAndNeverDiscardsTypedText) {
  const QString path = makeLetter(docs_ + QStringLiteral("/same.docx"), {QStringLiteral("First <<Name>> <<City>>")});
  startBridge({path});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  ASSERT_TRUE(test::waitUntil([&] { return openDocuments().contains(path); }, 60s));
  fill(path, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
  fill(path, {{QStringLiteral("City"), QStringLiteral("Oslo")}});
  EXPECT_EQ(firstLine(path), QStringLiteral("First Ann Oslo"));

  probe({QStringLiteral("store"), path});  // the user's save: nothing is left unsaved
  replace(path, QStringLiteral("Second <<Name>>"));
  fill(path, {{QStringLiteral("Name"), QStringLiteral("Bob")}});
  EXPECT_EQ(firstLine(path), QStringLiteral("Second Bob"));
  EXPECT_EQ(openDocuments().count(path), 1);

  probe({QStringLiteral("type"), path, QStringLiteral("Typed ")});
  replace(path, QStringLiteral("Third <<Name>>"));
  EXPECT_TRUE(fillFails(path, QStringLiteral("Name"), QStringLiteral("Cy")).contains(QStringLiteral("same.docx")));
  QByteArray err;
  EXPECT_EQ(test::runProgram(bridgeProgram(), {path}, nullptr, &err, 90s), 0) << err.toStdString();  // Open
  EXPECT_EQ(firstLine(path), QStringLiteral("Typed Second Bob"));
  EXPECT_TRUE(modified(path));
  EXPECT_EQ(openDocuments().count(path), 1);
  EXPECT_TRUE(dialogs().isEmpty());
}

// A dialog open on the letter vetoes its close: a script for its replaced file fails at once,
// and the document keeps its text and its modified flag, with typed text and without.
TEST_F(WriterBridgeVisibleTest, ADialogOnTheLetterLeavesItAsItWas) {
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  const struct {
    const char* name;
    bool typed;
    const char* why;  // in the script's error
  } cases[] = {{"typed.docx", true, "not saved"}, {"saved.docx", false, "a dialog is open"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = makeLetter(docs_ + QLatin1Char('/') + QLatin1String(c.name), {QStringLiteral("First <<Name>>")});
    fill(path, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
    probe({QStringLiteral("store"), path});
    if (c.typed) probe({QStringLiteral("type"), path, QStringLiteral("Typed ")});
    const QString before = firstLine(path);
    probe({QStringLiteral("dialog"), path, QStringLiteral(".uno:FontDialog")});
    replace(path, QStringLiteral("Second <<Name>>"));
    const QString error = fillFails(path, QStringLiteral("Name"), QStringLiteral("Bob"));
    EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();
    EXPECT_EQ(modified(path), c.typed);
    EXPECT_EQ(firstLine(path), before);
    EXPECT_EQ(openDocuments().count(path), 1);
    probe({QStringLiteral("close-dialogs")});
    EXPECT_EQ(modified(path), c.typed);
  }
}

// A template opens as itself: its own file is filled, locked and saved, still a template, and
// no untitled copy appears.
TEST_F(WriterBridgeVisibleTest, OpensATemplateAsItself) {
  const QString ott = docs_ + QStringLiteral("/letter.ott");
  ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("tests/writer_bridge/fixtures/letter.ott")), ott));
  const struct {
    QString path;
    const char* text;  // the part holding the body, and the one naming the file's type
    const char* type;
    const char* typeName;
  } cases[] = {
      {makeLetter(docs_ + QStringLiteral("/letter.dotx"), {QStringLiteral("Dear <<Name>>,")}), "word/document.xml",
       "[Content_Types].xml", "wordprocessingml.template.main+xml"},
      {ott, "content.xml", "mimetype", "opendocument.text-template"},
  };
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  QStringList expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    fill(c.path, {{QStringLiteral("Name"), QStringLiteral("Ann")}, {QStringLiteral("City"), QStringLiteral("Oslo")}});
    EXPECT_EQ(firstLine(c.path), QStringLiteral("Dear Ann,"));
    EXPECT_TRUE(QFileInfo::exists(officelocks::lockPathOf(c.path)));
    probe({QStringLiteral("store"), c.path});
    auto part = [&](const char* name) {
      QByteArray out;
      test::runProgram(kPython, {QStringLiteral("-c"), QStringLiteral("import sys, zipfile; sys.stdout.buffer.write("
                                                                      "zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
                                 c.path, QLatin1String(name)}, &out);
      return out;
    };
    EXPECT_TRUE(part(c.text).contains("Ann"));
    EXPECT_TRUE(part(c.type).contains(c.typeName));
    expected << c.path;
  }
  QStringList all = probe({QStringLiteral("documents")}).split('\n');
  all.removeLast();  // every document's line ends; an untitled one's is empty
  all.sort();
  expected.sort();
  EXPECT_EQ(all, expected);
}

// Letters with links: a section linked to another document, a picture linked to an image.
// Opening them asks nothing (a question would hold every script until someone answers), and
// the section is not updated: it keeps its saved copy, nothing is fetched for it.
TEST_F(WriterBridgeVisibleTest, FillsLettersWithLinksWithoutAQuestion) {
  const QString web = test::makeTempDir(QStringLiteral("web"));
  makeLetter(web + QStringLiteral("/part.docx"), {QStringLiteral("Fetched part")});
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(web + QStringLiteral("/picture.png")));
  QProcess server;
  server.start(kPython, {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), web});
  QString port;
  ASSERT_TRUE(test::waitUntil([&] {
    server.waitForReadyRead(100);
    port = QRegularExpression(QStringLiteral(" port (\\d+) ")).match(QString::fromUtf8(server.peek(4096))).captured(1);
    return !port.isEmpty();
  }, 20s)) << "the web server did not start";
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));

  const struct {
    const char* kind;
    const char* target;
    QStringList body;
  } cases[] = {
      {"section", "part.docx", {QStringLiteral("Linked Ann"), QStringLiteral("Cached copy")}},
      // LibreOffice fetches a linked picture to draw it, asking nothing (a hidden load does not).
      {"picture", "picture.png", {QStringLiteral("Linked Ann"), QString()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const QString path = docs_ + QStringLiteral("/%1.odt").arg(QLatin1String(c.kind));
    const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port, QLatin1String(c.target));
    ASSERT_EQ(test::runProgram(kPython, {test::sourcePath(QStringLiteral("tests/writer_bridge/make_linked.py")), path,
                                         QLatin1String(c.kind), url, QStringLiteral("Linked <<Name>>")}),
              0);
    QElapsedTimer t;
    t.start();
    fill(path, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
    EXPECT_LT(t.elapsed(), 10'000);
    EXPECT_EQ(strings(text(path)["body"]), c.body);
    EXPECT_TRUE(dialogs().isEmpty()) << dialogs().join(',').toStdString();
  }
  server.terminate();
  server.waitForFinished();
  EXPECT_FALSE(server.readAllStandardError().contains("/part.docx"));
}

// A letter that someone else holds (another user or host, or this user's other LibreOffice)
// is refused at once, with who holds it and since when; its lock stays as it was.
TEST_F(WriterBridgeVisibleTest, RefusesALetterSomeoneElseHasOpen) {
  const QString me = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name), host = QSysInfo::machineHostName();
  const struct {
    QString lock;
    QString holder;
  } cases[] = {
      {QStringLiteral("Dr Smith,drsmith,ws-2,12.12.2026 10:00,file:///home/drsmith/.config/libreoffice/4;"),
       QStringLiteral("Dr Smith on ws-2 since 12.12.2026 10:00")},
      // LibreOffice itself would ask about this one.
      {QStringLiteral(",%1,%2,12.12.2026 11:00,file:///elsewhere/libreoffice/4;").arg(me, host),
       QStringLiteral("%1 on %2 since 12.12.2026 11:00").arg(me, host)},
  };
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock.toStdString());
    const QString name = QStringLiteral("locked%1.docx").arg(++n);
    const QString path = makeLetter(docs_ + QLatin1Char('/') + name, {QStringLiteral("Dear <<Name>>")});
    const QString lock = officelocks::lockPathOf(path);
    ASSERT_TRUE(test::writeFile(lock, c.lock.toUtf8()));
    const QDateTime written = QFileInfo(lock).lastModified();
    const QString error = fillFails(path, QStringLiteral("Name"), QStringLiteral("Ann"));
    EXPECT_TRUE(error.contains(name + QStringLiteral(" is in use by ") + c.holder)) << error.toStdString();
    QByteArray err;
    EXPECT_EQ(test::runProgram(bridgeProgram(), {path}, nullptr, &err, 90s), 1);  // Open
    EXPECT_TRUE(err.contains(c.holder.toUtf8())) << err.toStdString();
    EXPECT_EQ(test::readFile(lock), c.lock.toUtf8());
    EXPECT_EQ(QFileInfo(lock).lastModified(), written);
    EXPECT_FALSE(openDocuments().contains(path));
    EXPECT_TRUE(dialogs().isEmpty()) << dialogs().join(',').toStdString();
  }
}

// A second start with a file hands it to the running bridge; the insertion script types at
// the selection of that template; any other script is refused and runs nothing.
TEST_F(WriterBridgeTest, SecondStartHandsOverAndInsertionTypesAtTheSelection) {
  QProcess* first = startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  const QString path = makeLetter(docs_ + QStringLiteral("/template.docx"), {QStringLiteral("Dear PLACE, regards")});
  QByteArray err;
  EXPECT_EQ(test::runProgram(bridgeProgram(), {path}, nullptr, &err, 90s), 0) << err.toStdString();
  EXPECT_TRUE(openDocuments().contains(path));
  EXPECT_EQ(first->state(), QProcess::Running);

  probe({QStringLiteral("select"), path, QStringLiteral("PLACE")});
  const Reply typed = callScript(scripts::insertionScript(QStringLiteral("<<Patient Name>>")));
  EXPECT_TRUE(typed.ok) << typed.errorMessage.toStdString();
  EXPECT_EQ(strings(text(path)["body"]).value(0), QStringLiteral("Dear <<Patient Name>>, regards"));

  const QString marker = docs_ + QStringLiteral("/ran");
  const Reply refused = callScript(QStringLiteral("tell application \"Microsoft Word\"\n    do shell script \"touch %1\"\nend tell").arg(marker));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.errorName, QStringLiteral("com.roza.ScriptTarget.Error.Unsupported"));
  EXPECT_FALSE(QFileInfo::exists(marker));
  EXPECT_EQ(strings(text(path)["body"]).value(0), QStringLiteral("Dear <<Patient Name>>, regards"));
}

// A pipe of this name that another user owns is never connected to.
TEST_F(WriterBridgeTest, RefusesAPipeThatIsNotTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the socket to another user needs root";
  expectPipeRefused([](const QByteArray& socket) { return ::chown(socket.constData(), 65534, 65534); }, "not this user's");
}

// A LibreOffice that takes the connection and never answers: the script fails in time and
// the bridge does not linger.
TEST_F(WriterBridgeTest, ALibreOfficeThatNeverAnswersFailsInTime) {
  qputenv("ZUVO_OFFICE_TIMEOUT_MS", "3000");
  QLocalServer silent;
  QFile::remove(socket());
  ASSERT_TRUE(silent.listen(socket()));
  QProcess* bridge = startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  const QString path = makeLetter(docs_ + QStringLiteral("/l.docx"), {QStringLiteral("x <<Name>>")});
  QElapsedTimer t;
  t.start();
  const Reply r = callScript(scripts::placeholderScript(path, QStringLiteral("<<Name>>"), QStringLiteral("v")));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorName, QStringLiteral("com.roza.ScriptTarget.Error.TimedOut"));
  EXPECT_LT(t.elapsed(), 10'000);
  EXPECT_TRUE(bridge->waitForFinished(15'000));
  EXPECT_EQ(bridge->exitCode(), 1);
  silent.close();
}

// Processes whose command line names the print's own LibreOffice profiles (under this test's
// temporary folder), and those profiles.
QStringList printOfficesLeft() {
  const QByteArray marker = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zuvo-print-"));
  QStringList left;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (!pid.front().isDigit()) continue;
    QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker)) left << QStringLiteral("process ") + pid;
  }
  for (const QString& dir : QDir(QDir::tempPath()).entryList({QStringLiteral("zuvo-print-*")}, QDir::Dirs | QDir::Hidden))
    left << QStringLiteral("profile ") + dir;
  return left;
}

// One job per file on the default printer, in the order given; a file that cannot be printed
// is reported and the others still are. A LibreOffice started for printing ends afterwards.
TEST_F(WriterBridgeTest, PrintsEachFileAsOneJobInTheGivenOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private CUPS needs root";
  PrivateCups cups;
  ASSERT_TRUE(cups.start()) << cups.error.toStdString();
  QByteArray err;

  QStringList files;
  for (const char* name : {"charlie", "alpha", "bravo"})
    files << makeLetter(docs_ + QStringLiteral("/%1.docx").arg(QLatin1String(name)), {QStringLiteral("Letter %1").arg(QLatin1String(name))});
  QElapsedTimer t;
  t.start();
  const int rc = test::runProgram(bridgeProgram(),
                                  {QStringLiteral("--print"), files[0], docs_ + QStringLiteral("/missing.docx"), files[1], files[2]},
                                  nullptr, &err, 90s);
  std::printf("printed in %lld ms\n", t.elapsed());
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(err.contains("missing.docx")) << err.toStdString();

  QList<QJsonObject> jobs;
  ASSERT_TRUE(test::waitUntil([&] { return (jobs = cups.jobs()).size() >= 3; }, 30s));
  ASSERT_EQ(jobs.size(), 3);
  const QStringList names{QStringLiteral("charlie"), QStringLiteral("alpha"), QStringLiteral("bravo")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(jobs[i]["title"].toString().contains(names[i])) << jobs[i]["title"].toString().toStdString();
    QByteArray pdfText;
    EXPECT_EQ(test::runProgram(QStringLiteral("pdftotext"), {jobs[i]["file"].toString(), QStringLiteral("-")}, &pdfText), 0);
    EXPECT_TRUE(pdfText.contains(QStringLiteral("Letter %1").arg(names[i]).toUtf8())) << pdfText.toStdString();
  }
  EXPECT_EQ(socketPeer(socket()), -1);  // the user's LibreOffice was never started
  EXPECT_EQ(printOfficesLeft(), QStringList());  // the print's own has ended, its profile gone
}


// A .docx letter laid out as real ones are (make_letter.py --layout): a letterhead on page 1,
// follow-page headers and a footer no page uses yet, fields showing "<<Name>>", a footnote, an
// endnote and a text frame. FOLLOW, given, is the odd follow-page header's line instead.
QString layoutLetter(const QString& path, const QString& follow = QString()) {
  QStringList args{test::sourcePath(QStringLiteral("tests/writer_bridge/make_letter.py")), QStringLiteral("--layout"), path};
  if (!follow.isEmpty()) args << follow;
  EXPECT_EQ(test::runProgram(kPython, args), 0);
  return path;
}

QString copyFixture(const QString& name, const QString& dir) {
  const QString target = dir + QLatin1Char('/') + name;
  EXPECT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("tests/writer_bridge/fixtures/") + name), target)) << name.toStdString();
  return target;
}

// A place in the probe's text, named by its keys ("page_styles/Standard/HeaderText"), and
// what the user should see there.
struct Shown {
  QString place;
  QStringList expected;
};

void expectShown(const QJsonObject& got, const std::vector<Shown>& places) {
  for (const Shown& p : places) {
    QJsonValue v = got;
    for (const QString& key : p.place.split('/')) v = v.toObject().value(key);
    EXPECT_EQ(v.isArray() ? strings(v) : QStringList{v.toString()}, p.expected) << p.place.toStdString();
  }
}

// Every text of the probe's answer, each place's.
QString everything(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  QStringList parts;
  if (v.isArray())
    for (const QJsonValue& e : v.toArray()) parts << everything(e);
  for (const QJsonValue& e : v.toObject()) parts << everything(e);
  return parts.join(QStringLiteral(" / "));
}

// Headers and footers of a page style no page uses yet, fields showing a tag, footnotes,
// endnotes, text frames; drawing shapes (one in a group) of .odt and .doc letters.
TEST_F(WriterBridgeTest, FillsUnusedPageStylesFieldsNotesFramesAndShapes) {
  const QString docx = layoutLetter(docs_ + QStringLiteral("/layout.docx"));
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  fill(docx, {{QStringLiteral("Name"), QStringLiteral("Ann")}, {QStringLiteral("Doctor"), QStringLiteral("Dr Berg")}});
  QJsonObject got = text(docx);
  // The follow-page style has no page yet: Writer's own search would not reach it.
  EXPECT_FALSE(strings(got["page_styles_in_use"]).contains(QStringLiteral("Standard")));
  const QStringList body{QStringLiteral("Dear Ann,"), QStringLiteral("Patient: Ann"), QStringLiteral("Name: Ann"),
                         QStringLiteral("Seen today1i"), QStringLiteral("Regards")};
  expectShown(got, {{QStringLiteral("body"), body},
                    {QStringLiteral("page_styles/First Page/HeaderText"), {QStringLiteral("Clinic letterhead Dr Berg")}},
                    {QStringLiteral("page_styles/Standard/HeaderText"), {QStringLiteral("Re Ann")}},
                    {QStringLiteral("page_styles/Standard/HeaderTextLeft"), {QStringLiteral("Even Ann")}},
                    {QStringLiteral("page_styles/Standard/FooterText"), {QStringLiteral("Letter for Ann")}},
                    {QStringLiteral("frames"), {QStringLiteral("Frame Ann")}},
                    {QStringLiteral("footnotes"), {QStringLiteral(" Note Ann")}},
                    {QStringLiteral("endnotes"), {QStringLiteral(" Note Ann")}}});
  EXPECT_FALSE(everything(got).contains(QStringLiteral("<<"))) << everything(got).toStdString();
  // The fields became their filled text: updating fields, as printing does, keeps the value.
  probe({QStringLiteral("refresh"), docx});
  EXPECT_EQ(strings(text(docx)["body"]), body);

  for (const char* name : {"shapes.odt", "shapes.doc"}) {
    SCOPED_TRACE(name);
    const QString letter = copyFixture(QLatin1String(name), docs_);
    fill(letter, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
    got = text(letter);
    expectShown(got, {{QStringLiteral("body"), {QStringLiteral("Dear Ann,")}},
                      {QStringLiteral("shapes"), {QStringLiteral("Shape Ann"), QStringLiteral("Group Ann")}}});
    EXPECT_FALSE(everything(got).contains(QStringLiteral("<<"))) << everything(got).toStdString();
  }
}

// The editor sends a list value's line breaks as "\r\n": each place shows a line break (Writer
// reads it out as "\n"), within the same paragraph, and no carriage return.
TEST_F(WriterBridgeTest, LineBreaksOfAValueAreLineBreaksInEveryPlace) {
  const QString v = QStringLiteral("Ann Smith\nFlat 2");
  const struct {
    QString letter;
    std::vector<Shown> places;
  } letters[] = {
      {makeLetter(docs_ + QStringLiteral("/plain.docx"), {QStringLiteral("Dear <<Na|me>>,")}),
       {{QStringLiteral("body"), {QStringLiteral("Dear %1,").arg(v), QString()}},
        {QStringLiteral("tables"), {QStringLiteral("Table %1 | <<City>>").arg(v)}},
        {QStringLiteral("headers"), {QStringLiteral("Header %1").arg(v)}}}},
      {layoutLetter(docs_ + QStringLiteral("/layout.docx")),
       {{QStringLiteral("body"), {QStringLiteral("Dear %1,").arg(v), QStringLiteral("Patient: %1").arg(v), QStringLiteral("Name: %1").arg(v),
                                  QStringLiteral("Seen today1i"), QStringLiteral("Regards")}},
        {QStringLiteral("page_styles/Standard/HeaderText"), {QStringLiteral("Re %1").arg(v)}},
        {QStringLiteral("frames"), {QStringLiteral("Frame %1").arg(v)}},
        {QStringLiteral("footnotes"), {QStringLiteral(" Note %1").arg(v)}}}},
      {copyFixture(QStringLiteral("shapes.odt"), docs_),
       {{QStringLiteral("shapes"), {QStringLiteral("Shape %1").arg(v), QStringLiteral("Group %1").arg(v)}}}},
  };
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  for (const auto& l : letters) {
    SCOPED_TRACE(l.letter.toStdString());
    fill(l.letter, {{QStringLiteral("Name"), QStringLiteral("Ann Smith\r\nFlat 2")}});
    const QJsonObject got = text(l.letter);
    expectShown(got, l.places);
    EXPECT_FALSE(everything(got).contains(QLatin1Char('\r')));
    EXPECT_FALSE(everything(got).contains(QStringLiteral("<<Name>>"))) << everything(got).toStdString();
  }
}

// One script whose value holds its own tag: each place shows the value once, also where two
// ways reach it (a header of a page style in use, a text frame) or where a field showed the tag.
// In a header no page uses yet, only whole words of the same case are tags there too.
TEST_F(WriterBridgeTest, AValueHoldingItsOwnTagIsWrittenOnceInEachPlace) {
  const QString docx = layoutLetter(docs_ + QStringLiteral("/layout.docx"),
                                    QStringLiteral("Re <<Na|me>>, x<<Name>> <<Name>>y <<Names>> <<name>> (<<Name>>)"));
  startBridge({});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  for (const auto& [tag, value] : {std::pair{"<<Name>>", "Ann <<Name>>"}, std::pair{"<<Doctor>>", "<<Doctor>> Berg"}}) {
    const Reply r = callScript(scripts::placeholderScript(docx, QLatin1String(tag), QLatin1String(value)));
    EXPECT_TRUE(r.ok) << tag << ": " << r.errorMessage.toStdString();
  }
  expectShown(text(docx), {{QStringLiteral("body"), {QStringLiteral("Dear Ann <<Name>>,"), QStringLiteral("Patient: Ann <<Name>>"),
                                                     QStringLiteral("Name: Ann <<Name>>"), QStringLiteral("Seen today1i"),
                                                     QStringLiteral("Regards")}},
                           {QStringLiteral("page_styles/First Page/HeaderText"), {QStringLiteral("Clinic letterhead <<Doctor>> Berg")}},
                           {QStringLiteral("page_styles/Standard/HeaderText"),
                            {QStringLiteral("Re Ann <<Name>>, x<<Name>> <<Name>>y <<Names>> <<name>> (Ann <<Name>>)")}},
                           {QStringLiteral("frames"), {QStringLiteral("Frame Ann <<Name>>")}}});
}

// A one-page PDF whose text is `text` (Helvetica, no compression).
QByteArray onePagePdf(const QByteArray& text) {
  const QByteArray content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  const QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// The print runs on a LibreOffice of its own: a letter opened meanwhile lands in the user's
// LibreOffice, which keeps running afterwards, and the print's goes with its profile. A PDF,
// which Writer cannot open, goes to CUPS directly in its place in the order.
TEST_F(WriterBridgeTest, PrintsOnALibreOfficeOfItsOwnAndAPdfThroughCups) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private CUPS needs root";
  PrivateCups cups;
  ASSERT_TRUE(cups.start()) << cups.error.toStdString();
  const QString letter = makeLetter(docs_ + QStringLiteral("/open.docx"), {QStringLiteral("The user's letter")});
  const QStringList files{makeLetter(docs_ + QStringLiteral("/first.docx"), {QStringLiteral("Letter first")}),
                          docs_ + QStringLiteral("/second.pdf"),
                          makeLetter(docs_ + QStringLiteral("/third.docx"), {QStringLiteral("Letter third")})};
  ASSERT_TRUE(test::writeFile(files[1], onePagePdf("Report second")));

  QProcess print;
  print.start(bridgeProgram(), QStringList{QStringLiteral("--print")} + files);
  ASSERT_TRUE(print.waitForStarted());
  // While the print starts its LibreOffice, the user opens a letter.
  startBridge({letter});
  ASSERT_TRUE(test::waitUntil([&] { return openDocuments().contains(letter); }, 60s));
  ASSERT_TRUE(test::waitUntil([&] { return print.state() == QProcess::NotRunning; }, 90s));
  EXPECT_EQ(print.exitCode(), 0) << print.readAllStandardError().toStdString();

  QList<QJsonObject> jobs;
  ASSERT_TRUE(test::waitUntil([&] { return (jobs = cups.jobs()).size() >= 3; }, 30s));
  ASSERT_EQ(jobs.size(), 3);
  const char* texts[] = {"Letter first", "Report second", "Letter third"};
  for (int i = 0; i < 3; ++i) {
    QByteArray pdfText;
    EXPECT_EQ(test::runProgram(QStringLiteral("pdftotext"), {jobs[i]["file"].toString(), QStringLiteral("-")}, &pdfText), 0);
    EXPECT_TRUE(pdfText.contains(texts[i])) << i << ": " << pdfText.toStdString();
  }
  EXPECT_EQ(openDocuments(), QStringList{letter});
  EXPECT_GT(socketPeer(socket()), 0) << "the user's LibreOffice ended with the print";
  EXPECT_EQ(printOfficesLeft(), QStringList());

  // The letter the user's LibreOffice holds (locked) prints too.
  QByteArray err;
  EXPECT_EQ(test::runProgram(bridgeProgram(), {QStringLiteral("--print"), letter}, nullptr, &err, 90s), 0) << err.toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return (jobs = cups.jobs()).size() >= 4; }, 30s));
  QByteArray pdfText;
  EXPECT_EQ(test::runProgram(QStringLiteral("pdftotext"), {jobs[3]["file"].toString(), QStringLiteral("-")}, &pdfText), 0);
  EXPECT_TRUE(pdfText.contains("The user's letter")) << pdfText.toStdString();
}

// A CUPS that takes the connection and never answers: the print gives up within its bound,
// leaves no LibreOffice and no profile behind, and letters open as before.
TEST_F(WriterBridgeTest, APrintThatNeverReachesTheSpoolerLeavesNothingBehind) {
  qputenv("ZUVO_OFFICE_TIMEOUT_MS", "8000");
  QLocalServer silentCups;
  ASSERT_TRUE(silentCups.listen(test::makeTempDir(QStringLiteral("cups")) + QStringLiteral("/cups.sock")));
  qputenv("CUPS_SERVER", QFile::encodeName(silentCups.fullServerName()));
  struct Unset {
    ~Unset() { qunsetenv("CUPS_SERVER"); }
  } unset;
  const QString letter = makeLetter(docs_ + QStringLiteral("/print.docx"), {QStringLiteral("To print")});
  const QString pdf = docs_ + QStringLiteral("/print.pdf");
  ASSERT_TRUE(test::writeFile(pdf, onePagePdf("To print")));

  for (const QString& file : {letter, pdf}) {
    QByteArray err;
    const int rc = test::runProgram(bridgeProgram(), {QStringLiteral("--print"), file}, nullptr, &err, 90s);
    EXPECT_EQ(rc, 1) << file.toStdString() << ": " << err.toStdString();
    EXPECT_TRUE(err.contains((file + QStringLiteral(" was not printed: ")).toUtf8())) << err.toStdString();
    EXPECT_TRUE(err.contains("did not answer in time")) << err.toStdString();
    EXPECT_EQ(printOfficesLeft(), QStringList()) << file.toStdString();
  }
  EXPECT_EQ(QDir(docs_).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("print.docx"), QStringLiteral("print.pdf")}))
      << "no lock file left beside a printed file";

  const QString next = makeLetter(docs_ + QStringLiteral("/next.docx"), {QStringLiteral("Next <<Name>>")});
  startBridge({next});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  fill(next, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
  EXPECT_EQ(strings(text(next)["body"]).value(0), QStringLiteral("Next Ann"));
}

// LibreOffice is started owner-only whatever the session's umask; an acceptor that others may
// connect to is never used.
TEST_F(WriterBridgeTest, StartsLibreOfficeOwnerOnlyAndRefusesASocketOthersCanConnectTo) {
  const QString path = makeLetter(docs_ + QStringLiteral("/l.docx"), {QStringLiteral("x")});
  expectPipeRefused([](const QByteArray& socket) { return ::chmod(socket.constData(), 0777); },
                    "other users can connect to it");

  const mode_t before = ::umask(0);
  QProcess* bridge = startBridge({path});
  ::umask(before);
  ASSERT_TRUE(test::waitUntil([&] { return openDocuments().contains(path); }, 60s));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(socket()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

  // A pipe closed under a write fails that write; it never ends the bridge (SIGPIPE ignored).
  const QByteArray status = test::readFile(QStringLiteral("/proc/%1/status").arg(bridge->processId()));
  const qsizetype at = status.indexOf("SigIgn:\t");
  ASSERT_GE(at, 0) << status.constData();
  EXPECT_TRUE(status.mid(at + 8, 16).toULongLong(nullptr, 16) & (1ull << (SIGPIPE - 1))) << status.constData();
}

// LibreOffice keeps AutoRecovery: a crash saves the letter's unsaved changes, and at the next
// start its "Document Recovery" dialog asks the user. Until the user has answered, scripts get
// a clear error (no letter is loaded beside the one to be recovered); afterwards the recovered
// letter, changes and all, is the one filled. Visible: a headless LibreOffice never asks.
TEST_F(WriterBridgeTest, ACrashKeepsTheLettersChangesAndTheRecoveryIsWaitedFor) {
  test::GuiSession gui;
  ASSERT_TRUE(gui.start()) << gui.error().toStdString();
  qunsetenv("ZUVO_OFFICE_HEADLESS");
  qputenv("DISPLAY", gui.display().toUtf8());
  const QString path = makeLetter(docs_ + QStringLiteral("/crash.docx"), {QStringLiteral("Dear <<Name>>")});
  startBridge({path});
  ASSERT_TRUE(test::waitUntil(nameOwned, 20s));
  ASSERT_TRUE(test::waitUntil([&] { return openDocuments().contains(path); }, 60s));
  probe({QStringLiteral("type"), path, QStringLiteral("Typed before the crash. ")});

  const auto press = [&](const QString& window, const QString& button) {
    return test::waitUntil([&] {
      int rc = 0;
      probe({QStringLiteral("press"), window, button}, &rc);
      return rc == 0;
    }, 60s);
  };
  const QString recovery = QStringLiteral("Document Recovery");
  // LibreOffice asks before its emergency save, then starts again with the recovery dialog,
  // until whose answer scripts fail at once and load nothing.
  const pid_t office = socketPeer(socket());
  ASSERT_GT(office, 0);
  // To the main thread: a crash another thread takes can hang there without a dialog.
  ASSERT_EQ(::syscall(SYS_tgkill, office, office, SIGSEGV), 0);
  ASSERT_TRUE(press(recovery, QStringLiteral("OK"))) << "no emergency save dialog";
  ASSERT_TRUE(test::waitUntil([&] { return processGone(office); }, 60s));
  QElapsedTimer t;
  t.start();
  const Reply waiting = callScript(scripts::placeholderScripts(path, scripts::tagFor(QStringLiteral("Name")), QStringLiteral("Ann")).first());
  EXPECT_FALSE(waiting.ok);
  EXPECT_TRUE(waiting.errorMessage.contains(QStringLiteral("LibreOffice is waiting for the user"))) << waiting.errorMessage.toStdString();
  EXPECT_LT(t.elapsed(), 60'000);
  EXPECT_TRUE(openDocuments().isEmpty()) << openDocuments().join(' ').toStdString();

  ASSERT_TRUE(press(recovery, QStringLiteral("Start")));
  ASSERT_TRUE(press(recovery, QStringLiteral("Finish")));
  fill(path, {{QStringLiteral("Name"), QStringLiteral("Ann")}});
  EXPECT_EQ(openDocuments(), QStringList{path});
  EXPECT_EQ(strings(text(path)["body"]).value(0), QStringLiteral("Typed before the crash. Dear Ann"));

  // LibreOffice goes before its display does.
  const pid_t recovered = socketPeer(socket());
  probe({QStringLiteral("terminate")});
  if (recovered > 0 && !test::waitUntil([&] { return processGone(recovered); }, 15s)) ::kill(recovered, SIGKILL);
  qunsetenv("DISPLAY");
}
}  // namespace
}  // namespace zuvo

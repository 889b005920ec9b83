/*
 * Drives a Python fake word processor over the session bus. The constructor has the script install
 * its desktop entry. start launches an instance and asks the bus daemon whether that instance owns
 * the service name. The control methods are blocking calls on the control interface of whoever
 * owns the name. The fake writes what it did as JSON lines to a journal in a temp folder of this
 * object's own, and journal, scripts and printRequests filter those lines by op.
 */
#include "support/FakeWordProcessor.h"

#include "support/JsonLines.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace zuvo::test {
namespace {

// Whichever process holds this name receives every call made here, so start and the destructor
// check who owns it.
const QString kService = QStringLiteral("com.microsoft.Word");
const QString kPath = QStringLiteral("/com/microsoft/Word");
const QString kControl = QStringLiteral("com.roza.FakeWord");

// A question to the bus itself about the word processor's name.
QDBusMessage askBusAboutName(const QString& method) {
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), method);
  m << kService;
  // Blocks for up to 5 s; an error or timeout reply makes ownerPid return 0 and isRunning return
  // false.
  return QDBusConnection::sessionBus().call(m, QDBus::Block, 5'000);
}

}  // namespace

QString FakeWordProcessor::scriptPath() { return sourcePath(QStringLiteral("tests/fixtures/fake_word_processor.py")); }

FakeWordProcessor::FakeWordProcessor(Options options) : options_(std::move(options)) {
  // The journal gets a folder of its own, and the destructor removes that folder so that an
  // instance starting late ends at once.
  journalPath_ = makeTempDir(QStringLiteral("fakeword")) + QStringLiteral("/journal.jsonl");
  QStringList args{scriptPath(), QStringLiteral("install"), QStringLiteral("--journal"), journalPath_,
                   QStringLiteral("--lock"), options_.lock};
  if (options_.notifications) args << QStringLiteral("--notifications");
  QByteArray out;
  // The install step prints the desktop entry's path on stdout; on a nonzero exit entryPath_ stays
  // empty.
  if (runProgram(QStringLiteral("/usr/bin/python3"), args, &out) == 0) entryPath_ = QString::fromUtf8(out.trimmed());
}

FakeWordProcessor::~FakeWordProcessor() {
  // quit goes to the name's current owner, whether this object started it or the program under
  // test did.
  if (isRunning()) quit();
  if (process_) {
    // Ours gets 5 s to leave after Quit, then it is killed.
    if (!process_->waitForFinished(5'000)) {
      process_->kill();
      process_->waitForFinished(2'000);
    }
  }
  // An instance the program started (detached) may come up only now: without its journal's
  // folder it ends at once, and one that came up before is asked to quit as well, so that
  // none of them answers a later test.
  QDir(QFileInfo(journalPath_).path()).removeRecursively();
  QDeadlineTimer deadline(5'000);
  // Quit is sent again every 20 ms for up to 5 s, because an instance may claim the name after an
  // earlier Quit.
  while (isRunning() && !deadline.hasExpired()) {
    quit();
    QThread::msleep(20);
  }
}

bool FakeWordProcessor::start() {
  // An instance an earlier test's program started may still hold the name: it is asked to
  // quit, so that this test's scripts reach this test's instance.
  QDeadlineTimer deadline(20'000);
  // Each round launches a new instance. When the name belongs to another pid, that owner is told
  // to quit and the loop tries again until the 20 s deadline.
  for (;;) {
    process_ = std::make_unique<QProcess>();
    QStringList args{scriptPath(), QStringLiteral("open"), QStringLiteral("--journal"), journalPath_,
                     QStringLiteral("--lock"), options_.lock};
    if (options_.notifications) args << QStringLiteral("--notifications");
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(QStringLiteral("/usr/bin/python3"), args);
    // All rounds share one deadline, so a retry gets only the time that remains.
    if (!process_->waitForStarted() || !waitRunning(int(deadline.remainingTime()))) return false;
    // The name is ours only when the bus reports our process's pid for it.
    if (ownerPid() == process_->processId()) return true;
    if (deadline.hasExpired()) return false;
    quit();
    // Ours found the name taken and ends; it is stopped should it wait on the one that quits.
    if (!process_->waitForFinished(2'000)) {
      process_->kill();
      process_->waitForFinished(2'000);
    }
    while (isRunning() && !deadline.hasExpired()) QThread::msleep(20);
  }
}

qint64 FakeWordProcessor::ownerPid() const {
  const QDBusMessage r = askBusAboutName(QStringLiteral("GetConnectionUnixProcessID"));
  // An error reply, as when nobody owns the name, counts as pid 0.
  if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return 0;
  return r.arguments().first().toLongLong();
}

bool FakeWordProcessor::isRunning() const {
  const QDBusMessage r = askBusAboutName(QStringLiteral("NameHasOwner"));
  return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().first().toBool();
}

bool FakeWordProcessor::waitRunning(int ms) const {
  QDeadlineTimer deadline(ms);
  // The name is checked before the deadline, so a wait of 0 ms still reports an instance that
  // already runs.
  while (!isRunning()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

QVariant FakeWordProcessor::call(const QString& method, const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kControl, method);
  m.setArguments(args);
  // Waits up to 30 s. An error reply, or one without arguments, gives an invalid QVariant, which
  // the bool wrappers read as false.
  const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 30'000);
  if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
  return r.arguments().first();
}

bool FakeWordProcessor::open(const QString& path) { return call("Open", {path}).toBool(); }
bool FakeWordProcessor::save(const QString& path, const QString& mode) { return call("Save", {path, mode}).toBool(); }
bool FakeWordProcessor::close(const QString& path) { return call("Close", {path}).toBool(); }
bool FakeWordProcessor::saveAndClose(const QString& path, const QString& mode) {
  return call("SaveAndClose", {path, mode}).toBool();
}
void FakeWordProcessor::setFailScripts(bool fail) { call("SetFailScripts", {fail}); }
void FakeWordProcessor::refuseScripts(const QStringList& texts, const QString& reason) {
  call("RefuseScripts", {texts, reason});
}
bool FakeWordProcessor::setSelection(const QString& path, int start, int end) {
  return call("SetSelection", {path, start, end}).toBool();
}
QString FakeWordProcessor::text(const QString& path) { return call("Text", {path}).toString(); }
QStringList FakeWordProcessor::documents() { return call("Documents", {}).toStringList(); }
void FakeWordProcessor::quit() { call("Quit", {}); }

QList<QJsonObject> FakeWordProcessor::journal(const QString& op) const {
  QList<QJsonObject> out;
  for (const QJsonObject& o : readJsonLines(journalPath_))
    if (op.isEmpty() || o.value("op").toString() == op) out << o;
  return out;
}

QList<QStringList> FakeWordProcessor::printRequests() const {
  QList<QStringList> out;
  for (const QJsonObject& o : journal(QStringLiteral("print"))) {
    QStringList paths;
    // Each print line becomes one list, so one request can name several documents.
    for (const QJsonValue& v : o.value("paths").toArray()) paths << v.toString();
    out << paths;
  }
  return out;
}

QStringList FakeWordProcessor::scripts() const {
  QStringList out;
  for (const QJsonObject& o : journal(QStringLiteral("script"))) out << o.value("source").toString();
  return out;
}

}  // namespace zuvo::test

/*
 * Finds the word processor's desktop entry by the XDG lookup and uses it in three ways: it opens
 * files as detached processes, runs scripts over a blocking session-bus call, and prints through
 * the entry's Print action with a callback for each command. The detail functions parse the entry
 * and turn an Exec value plus a file list into argument lists, which startAll and printFiles then
 * launch. runScript first launches the entry without files when the script name has no owner, and
 * polls until the name appears. postUserNotification sends a desktop notification and waits for no
 * reply.
 */
#include "platform/desktop/WordProcessor.h"

#include "platform/desktop/DesktopEntry.h"
#include "platform/fs/Paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVariantMap>

namespace zuvo::wordprocessor {
namespace {

using detail::DesktopEntry;

// Both values are milliseconds: up to 30 s of polling for the script name after a launch, then up
// to 120 s for the DoScript reply.
constexpr int kNameWaitMs = 30'000;
constexpr int kScriptTimeoutMs = 120'000;

QStringList applicationDirs() {
  QStringList dirs;
  // The user's data directory comes first, so an entry there hides any system entry with the same
  // ID.
  dirs << paths::applicationSupportDirectory() + "/applications";
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
  for (const QString& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(d)) dirs << QDir::cleanPath(d) + "/applications";
  return dirs;
}

using desktop_entry::splitExec;
using desktop_entry::unescapeValue;

bool isFileCode(const QString& arg) {
  return arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u") ||
         arg == QLatin1String("%U");
}

// Field codes inside an argument other than the file codes standing alone.
QString expandInline(const QString& arg, const QString& file, const DesktopEntry& entry) {
  QString out;
  for (qsizetype i = 0; i < arg.size(); ++i) {
    // A percent sign at the very end has no code letter after it, so it is copied as it is.
    if (arg[i] != QLatin1Char('%') || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    // This advances i past the code letter, and the loop's ++i resumes after it. Example:
    // "--file=%f" with /a.doc gives "--file=/a.doc", and "%%" gives one "%".
    switch (arg[++i].unicode()) {
      case '%': out += QLatin1Char('%'); break;
      // %F and %U inside a longer argument fall to default and are dropped; only the single-file
      // codes take the file here.
      case 'f': case 'u': out += file; break;
      case 'c': out += entry.name; break;
      case 'k': out += entry.path; break;
      default: break;  // deprecated or unknown codes are dropped
    }
  }
  return out;
}

std::optional<DesktopEntry> findEntry() {
  const QString path = detail::findDesktopEntry(QString::fromLatin1(kDesktopEntryId));
  if (path.isEmpty()) return std::nullopt;
  std::optional<DesktopEntry> entry = detail::readDesktopEntry(path);
  // A found but unusable entry gives no result, and no later directory is tried, because
  // findDesktopEntry stops at the first file.
  if (!entry || !detail::isUsable(*entry)) return std::nullopt;
  return entry;
}

bool startAll(const QList<QStringList>& commands) {
  if (commands.isEmpty()) return false;
  bool ok = true;
  for (const QStringList& cmd : commands) {
    // Every command is tried even after one fails. The result is true only when all of them
    // started, and an empty list counts as failure.
    if (cmd.isEmpty() || !QProcess::startDetached(cmd.first(), cmd.mid(1))) ok = false;
  }
  return ok;
}

bool nameHasOwner(QDBusConnection& bus) {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  m << QString::fromLatin1(kScriptService);
  const QDBusMessage reply = bus.call(m, QDBus::Block, 5'000);
  // A failed or timed-out call reads as no owner, which sends runScript down the launch path.
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().toBool();
}

}  // namespace

namespace detail {

QString findDesktopEntry(const QString& id) {
  for (const QString& dir : applicationDirs()) {
    const QString candidate = dir + QLatin1Char('/') + id;
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return {};
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path) {
  const std::optional<desktop_entry::Groups> groups = desktop_entry::readGroups(path);
  if (!groups) return std::nullopt;
  const QMap<QString, QString> keys = groups->value(QStringLiteral("Desktop Entry"));
  // A missing key reads as an empty string, so an absent Hidden is false and an absent Actions
  // gives an empty list.
  const auto value = [&](const char* key) { return unescapeValue(keys.value(QLatin1String(key))); };
  DesktopEntry e;
  e.path = path;
  e.name = value("Name");
  e.icon = value("Icon");
  e.type = value("Type");
  e.exec = value("Exec");
  e.tryExec = value("TryExec");
  e.hidden = value("Hidden") == QLatin1String("true");
  e.actions = value("Actions").split(QLatin1Char(';'), Qt::SkipEmptyParts);
  const QLatin1String actionGroup("Desktop Action ");
  for (auto g = groups->cbegin(); g != groups->cend(); ++g)
    if (g.key().startsWith(actionGroup) && g.value().contains(QStringLiteral("Exec")))
      e.actionExec.insert(g.key().mid(actionGroup.size()), unescapeValue(g.value().value(QStringLiteral("Exec"))));
  return e;
}

bool isUsable(const DesktopEntry& entry) {
  if (entry.type != QLatin1String("Application") || entry.hidden) return false;
  // An absolute TryExec must be an executable regular file; a bare name is searched for on PATH.
  if (entry.tryExec.isEmpty()) return true;
  if (QDir::isAbsolutePath(entry.tryExec)) {
    const QFileInfo fi(entry.tryExec);
    return fi.isFile() && fi.isExecutable();
  }
  return !QStandardPaths::findExecutable(entry.tryExec).isEmpty();
}

QList<QStringList> commandLines(const QString& exec, const QStringList& files,
                                const DesktopEntry& entry) {
  const std::optional<QStringList> args = splitExec(exec);
  if (!args || args->isEmpty()) return {};
  // Only %f or %u standing alone as a whole argument switches to one command per file.
  const bool perFile = args->contains(QStringLiteral("%f")) || args->contains(QStringLiteral("%u"));
  const QList<QStringList> fileSets = [&] {
    QList<QStringList> sets;
    // Example: Exec "app %f" with files a and b gives two commands, "app a" and "app b"; with %F
    // it gives one, "app a b". With no files, one command is built and the file code adds nothing.
    if (perFile && files.size() > 1)
      for (const QString& f : files) sets << QStringList{f};
    else
      sets << files;
    return sets;
  }();
  QList<QStringList> commands;
  for (const QStringList& set : fileSets) {
    QStringList cmd;
    for (const QString& a : *args) {
      if (isFileCode(a)) {
        cmd << set;
      } else if (a.size() == 2 && a[0] == QLatin1Char('%') && QStringLiteral("dDnNvm").contains(a[1])) {
        // deprecated codes standing alone leave no argument
      } else if (a == QLatin1String("%i")) {
        // %i becomes two arguments, or none when the entry has no icon.
        if (!entry.icon.isEmpty()) cmd << QStringLiteral("--icon") << entry.icon;
      } else {
        // An inline %f or %u takes the set's first file, or an empty string when the set is empty.
        cmd << expandInline(a, set.value(0), entry);
      }
    }
    // A command with no program, or an empty program name, empties the whole result, not just this
    // command.
    if (cmd.isEmpty() || cmd.first().isEmpty()) return {};
    commands << cmd;
  }
  return commands;
}

}  // namespace detail

bool isInstalled() { return findEntry().has_value(); }

bool openFile(const QString& path) {
  const std::optional<DesktopEntry> entry = findEntry();
  if (!entry) return false;
  // Only one path is passed, so there is a single command whichever file code the Exec uses.
  return startAll(detail::commandLines(entry->exec, {path}, *entry));
}

std::optional<QString> runScript(const QString& source, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<QString> {
    if (error) *error = why;
    return std::nullopt;
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail(QStringLiteral("no session bus"));
  if (!nameHasOwner(bus)) {
    // As "tell application" does: launch it, then wait for it to take its name.
    const std::optional<DesktopEntry> entry = findEntry();
    if (!entry) return fail(QStringLiteral("the word processor is not installed"));
    // Started with no files, so the file codes add nothing and only the program comes up.
    if (!startAll(detail::commandLines(entry->exec, {}, *entry)))
      return fail(QStringLiteral("the word processor could not be started"));
    QDeadlineTimer deadline(kNameWaitMs);
    // Polls every 50 ms, and each probe is itself a blocking call of up to 5 s, so the real wait
    // can exceed the deadline by one probe.
    while (!nameHasOwner(bus)) {
      if (deadline.hasExpired()) return fail(QStringLiteral("the word processor did not start in time"));
      QThread::msleep(50);
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kScriptService), QString::fromLatin1(kScriptPath),
      QString::fromLatin1(kScriptInterface), QStringLiteral("DoScript"));
  call << source;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kScriptTimeoutMs);
  // An error reply that has no text falls back to its D-Bus error name.
  if (reply.type() == QDBusMessage::ErrorMessage)
    return fail(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
  // Only a reply with exactly one string argument counts; an empty string is still a valid result.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
      reply.signature() != QLatin1String("s"))
    return fail(QStringLiteral("the word processor gave no usable answer"));
  return reply.arguments().first().toString();
}

bool printFiles(const QStringList& paths, std::function<void(const PrintOutcome&)> onEnd) {
  if (paths.isEmpty()) return false;
  const std::optional<DesktopEntry> entry = findEntry();
  if (!entry || !entry->actions.contains(QStringLiteral("Print"))) return false;
  const QList<QStringList> commands = detail::commandLines(entry->actionExec.value(QStringLiteral("Print")), paths, *entry);
  if (commands.isEmpty()) return false;
  for (qsizetype i = 0; i < commands.size(); ++i) {
    // One command per file (%f) or one for all of them.
    const QStringList files = commands.size() > 1 ? QStringList{paths[i]} : paths;
    // Each process has no parent and deletes itself later through end. Its stdout is discarded,
    // and its stderr is kept for the outcome.
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    const auto end = [process, files, onEnd](int code, const QStringList& lines) {
      process->deleteLater();
      if (onEnd) onEnd(PrintOutcome{files, code, lines});
    };
    // Using the process as the context object ties each connection to its lifetime. A crash
    // reports -1 instead of Qt's exit code.
    QObject::connect(process, &QProcess::finished, process, [process, end](int code, QProcess::ExitStatus status) {
      end(status == QProcess::NormalExit ? code : -1,
          QString::fromLocal8Bit(process->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) end(-1, {process->errorString()});  // the others end in finished
    });
    // start returns at once; outcomes arrive later through the signals on the calling thread's
    // event loop.
    process->start(commands[i].first(), commands[i].mid(1));
  }
  // True means the commands were started, not that they succeeded; failures reach onEnd.
  return true;
}

}  // namespace zuvo::wordprocessor

namespace zuvo {

void postUserNotification(const QString& title, const QString& informativeText) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
  // Notify's arguments in order: app name, replaces-id 0 for a new notification, no icon, summary,
  // body, no actions, hints, and expire timeout -1 for the server's default.
  m << QCoreApplication::applicationName() << uint(0) << QString() << title << informativeText
    << QStringList() << hints << int(-1);
  bus.send(m);  // no reply awaited: a missing notification service is not an error here
}

}  // namespace zuvo

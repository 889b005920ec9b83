#include "writer_bridge/BridgeMain.h"

#include "platform/process/TerminationSignals.h"
#include "platform/core/TestHooks.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/WordProcessor.h"
#include "platform/office/OfficeProgram.h"
#include "writer_bridge/Bridge.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

namespace zuvo::writer {
namespace {

void report(const QString& text) { std::fprintf(stderr, "ZuvoWriterBridge: %s\n", qPrintable(text)); }

int usage() {
  std::fprintf(stderr, "usage: ZuvoWriterBridge [FILE...]\n       ZuvoWriterBridge --print FILE...\n");
  return 2;
}

// The user's default destination as CUPS names it (lpoptions, LPDEST and PRINTER count).
QString defaultPrinter() {
  QProcess lpstat;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  lpstat.setProcessEnvironment(env);
  lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-d")});
  if (!lpstat.waitForFinished(5'000)) {
    lpstat.kill();
    lpstat.waitForFinished(1'000);
    return {};
  }
  const QString out = QString::fromLocal8Bit(lpstat.readAllStandardOutput()).trimmed();
  const QString prefix = QStringLiteral("system default destination: ");
  return out.startsWith(prefix) ? out.mid(prefix.size()).trimmed() : QString();
}

// What LibreOffice cannot open as a text document but CUPS prints itself, by content:
// PDF (its header may follow up to 1 KiB of anything) and PostScript.
bool isForCups(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(1024);
  return head.contains("%PDF-") || head.startsWith("%!PS");
}

// One job through CUPS's lp, bounded like a request; the reason when it was not accepted.
std::optional<QString> printThroughCups(const QString& path, const QString& printer) {
  QProcess lp;
  QStringList args;
  if (!printer.isEmpty()) args << QStringLiteral("-d") << printer;
  args << path;  // absolute: never taken for an option
  lp.start(QStringLiteral("lp"), args);
  if (!lp.waitForStarted(5'000)) return QStringLiteral("lp could not be run (%1)").arg(lp.errorString());
  if (!lp.waitForFinished(int(requestTimeout().count()))) {
    lp.kill();
    lp.waitForFinished(1'000);
    return QStringLiteral("CUPS did not answer in time");
  }
  if (lp.exitStatus() == QProcess::NormalExit && lp.exitCode() == 0) return std::nullopt;
  const QString said = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
  return said.isEmpty() ? QStringLiteral("lp ended with %1").arg(lp.exitCode()) : said;
}

// Prints on a LibreOffice of its own: its own pipe and a fresh profile (owner-only), which no
// letter can reach and no user's setting changes. That LibreOffice and its profile go on every
// road out: done, failed, or a call that never came back.
int printFiles(const QStringList& paths) {
  const QString printer = defaultPrinter();
  // The profile and LibreOffice's temporary files (it takes TMPDIR from this process).
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/zuvo-print-XXXXXX"));
  const QString profile = root.path() + QStringLiteral("/profile"), temp = root.path() + QStringLiteral("/tmp");
  if (!root.isValid() || !QDir().mkdir(profile) || !QDir().mkdir(temp)) {
    report(QStringLiteral("no LibreOffice profile could be made for printing: %1").arg(root.errorString()));
    return 1;
  }
  qputenv("TMPDIR", QFile::encodeName(temp));
  Office office(OfficeOptions{office::program(), QStringLiteral("zuvo_print_") + QUuid::createUuid().toString(QUuid::Id128), true, startTimeout(), {},
                              QUrl::fromLocalFile(profile).toString()});
  SerialWorker worker(officeThread());
  const auto finish = [&](int rc) {
    office.killStarted();
    root.remove();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
  };
  // Each step bounded; a LibreOffice that hangs ends this program, not the caller's wait.
  auto bounded = [&](std::function<void()> step, const QString& path = {}) -> std::optional<QString> {
    auto result = std::make_shared<std::promise<std::optional<QString>>>();
    std::future<std::optional<QString>> future = result->get_future();
    worker.post([result, step = std::move(step)] {
      try {
        step();
        result->set_value(std::nullopt);
      } catch (const std::exception& e) {
        result->set_value(QString::fromStdString(e.what()));
      }
    });
    if (future.wait_for(requestTimeout()) != std::future_status::ready) {
      if (!path.isEmpty()) report(QStringLiteral("%1 was not printed: LibreOffice did not answer in time").arg(path));
      report(QStringLiteral("LibreOffice did not answer in time"));
      finish(1);
    }
    return future.get();
  };
  int rc = 0;
  std::optional<std::optional<QString>> connected;  // started on the first document it prints
  for (const QString& path : paths) {
    std::optional<QString> error;
    if (isForCups(path)) {
      error = printThroughCups(path, printer);
    } else {
      if (!connected) connected = bounded([&] { office.connect(); }, path);
      error = *connected ? *connected : bounded([&] { office.print(path, printer); }, path);
    }
    if (error) {
      report(QStringLiteral("%1 was not printed: %2").arg(path, *error));
      rc = 1;
    }
  }
  if (office.connected()) bounded([&] { office.terminateIfIdle(); });
  finish(rc);
  return rc;
}

// Another instance serves the name: it opens the files.
enum class HandOverResult { Done, Failed, NoOwner };
HandOverResult handOver(QDBusConnection& bus, const QStringList& paths) {
  if (paths.isEmpty()) return HandOverResult::Done;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(wordprocessor::kScriptService),
                                                     QString::fromLatin1(kHandOverPath),
                                                     QString::fromLatin1(kHandOverInterface), QStringLiteral("Open"));
  call << paths;
  const QDBusMessage reply = bus.call(call, QDBus::Block, int(requestTimeout().count()) + 5'000);
  if (reply.type() == QDBusMessage::ReplyMessage) return HandOverResult::Done;
  if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return HandOverResult::NoOwner;
  report(QStringLiteral("the running bridge could not open the files: %1").arg(reply.errorMessage()));
  return HandOverResult::Failed;
}

int serve(QCoreApplication& app, const QStringList& paths) {
  quitOnTerminationSignals();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    report(QStringLiteral("no session bus"));
    return 1;
  }
  Bridge bridge(bus, OfficeOptions{office::program(), office::acceptorPipeName(), testhooks::officeHeadless(), startTimeout(), {}, {}});
  ScriptTarget target(&bridge);
  HandOver handOverTarget(&bridge);
  // The objects are there before the name: whoever sees the name can call them.
  if (!bus.registerObject(QString::fromLatin1(wordprocessor::kScriptPath), &target, QDBusConnection::ExportAllSlots) ||
      !bus.registerObject(QString::fromLatin1(kHandOverPath), &handOverTarget, QDBusConnection::ExportAllSlots)) {
    report(QStringLiteral("could not offer the bridge's objects on the bus"));
    return 1;
  }
  bool owner = false;
  for (int attempt = 0; attempt < 5 && !owner; ++attempt) {
    if (SingleInstance::claimName(QString::fromLatin1(wordprocessor::kScriptService)) == SingleInstance::Claim::Owned) {
      owner = true;
      break;
    }
    switch (handOver(bus, paths)) {
      case HandOverResult::Done: return 0;
      case HandOverResult::Failed: return 1;
      case HandOverResult::NoOwner: break;  // it ended meanwhile: take the name
    }
  }
  if (!owner) {
    report(QStringLiteral("could not take the name %1").arg(QString::fromLatin1(wordprocessor::kScriptService)));
    return 1;
  }
  QObject::connect(&bridge, &Bridge::finished, &app, [&app](int code) { app.exit(code); });
  // The session ends: nobody can call any more.
  QTimer busWatch;
  QObject::connect(&busWatch, &QTimer::timeout, &app, [&app, &bus] {
    if (!bus.isConnected()) app.exit(0);
  });
  busWatch.start(1'000);
  if (paths.isEmpty()) {
    bridge.post([](Office& office) { office.connect(); });
  } else {
    for (const QString& p : paths) bridge.post([p](Office& office) { office.open(p); });
  }
  const int rc = app.exec();
  bus.unregisterService(QString::fromLatin1(wordprocessor::kScriptService));
  // A call into a LibreOffice that never answered may still hold a thread: end without
  // waiting for it (nothing here needs tearing down).
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}

}  // namespace

int bridgeMain(int argc, char** argv) {
  // LibreOffice's pipe can close under a write (it crashed, or was ended after a time-out): the
  // write then fails and is reported, instead of ending this program before it cleans up.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ZuvoWriterBridge"));
  QStringList args = QCoreApplication::arguments().mid(1);
  bool print = false;
  if (!args.isEmpty() && args.first() == QLatin1String("--print")) {
    print = true;
    args.removeFirst();
  }
  QStringList paths;
  for (const QString& a : args) {
    if (a.startsWith(QLatin1Char('-'))) return usage();
    paths << QDir::cleanPath(QFileInfo(a).absoluteFilePath());
  }
  if (print) return paths.isEmpty() ? usage() : printFiles(paths);
  return serve(app, paths);
}

}  // namespace zuvo::writer

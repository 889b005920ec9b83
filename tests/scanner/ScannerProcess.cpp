/*
 * Test helpers for the real scanner program: the scan folder and log lines under the test's home,
 * the process that holds the scanner's session-bus name, and a launcher that starts the scanner
 * with no display.
 */
#include "scanner/ScannerProcess.h"

#include "support/TestSupport.h"

#include "platform/fs/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>

namespace zuvo::test {

QString scanFolder() { return zuvo::paths::dataFolder() + QStringLiteral("/Data/ZuvoScanner/Documents"); }

QStringList fileLogLines() {
  QStringList lines;
  const QDir logs(zuvo::paths::logsFolder());
  for (const QString& name : logs.entryList(QDir::Files, QDir::Name))
    lines += QString::fromUtf8(readFile(logs.filePath(name))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return lines;
}

qint64 scannerNameOwner() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const QString name = QStringLiteral("com.roza.zuvoscanner");
  // The pid is only asked for once the name is registered; with no bus interface or no owner the
  // answer is 0.
  if (!bus || !bus->isServiceRegistered(name).value()) return 0;
  return bus->servicePid(name).value();
}

ScannerProcess::ScannerProcess() : ProgramProcess(QStringLiteral("scanner/ZuvoScanner"), std::chrono::seconds(30)) {
  // Both display variables are dropped and Qt is forced offscreen, so the scanner cannot open a
  // window on the host's screen.
  environment().remove(QStringLiteral("DISPLAY"));
  environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

}  // namespace zuvo::test

/*
 * Starts the editor program as a child process and counts it as started once its session-bus
 * connection holds at least one match rule, taken as the sign that it listens for signals.
 * matchRulesOfProcess finds the bus connection owned by a pid and reads its statistics from the
 * bus daemon. post broadcasts the editor's signal to whatever listens. start must succeed before
 * receivesNotifications or post can mean anything for this process.
 */
#include "support/EditorProcess.h"

#include "support/TestSupport.h"

#include "platform/fs/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace zuvo::test {
namespace {

// The number of match rules the connection of this process holds on the bus; -1 if none.
int matchRulesOfProcess(qint64 pid) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QStringList names = bus.interface()->registeredServiceNames().value();
  for (const QString& name : names) {
    // Well-known names are skipped, and the first unique name owned by the pid decides the result.
    if (!name.startsWith(QLatin1Char(':'))) continue;
    if (bus.interface()->servicePid(name).value() != pid) continue;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
    call << name;
    const QDBusMessage reply = bus.call(call);
    // A bus without statistics: the connection is there, which is the best that can be known.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
      return 1;
    // Returns 0 when the name lost its owner between listing and calling, or when the reply
    // carries no arguments.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().first());
    // A map without "MatchRules" yields 0.
    return stats.value(QStringLiteral("MatchRules")).toInt();
  }
  return -1;
}

}  // namespace

bool receivesNotifications(qint64 pid) { return matchRulesOfProcess(pid) > 0; }

QString editorDataFolder() { return zuvo::paths::dataFolder() + QStringLiteral("/Data"); }

EditorProcess::EditorProcess() : ProgramProcess(QStringLiteral("editor/ZuvoEditor"), std::chrono::seconds(10)) {}

bool EditorProcess::start(std::chrono::milliseconds timeout) {
  if (!ProgramProcess::start({})) return false;
  const qint64 id = pid();
  // Waiting ends early if the process exits, and the trailing isRunning makes that case fail even
  // though waitUntil returned true.
  return waitUntil([&] { return !isRunning() || matchRulesOfProcess(id) > 0; }, timeout) &&
         isRunning();
}

void EditorProcess::post(const QVariantMap& userInfo, const QString& object) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/roza/zuvoeditor"),
                                                   QStringLiteral("com.roza.zuvoeditor"),
                                                   QStringLiteral("zuvoeditor"));
  // The arguments are the object string followed by the user-info map.
  signal << object << QVariant::fromValue(userInfo);
  // The signal is sent without waiting for a reply, and the send result is not checked.
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace zuvo::test

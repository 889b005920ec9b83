/*
 * Converts JSON user information into D-Bus values and sends it as a signal on the session bus.
 * The signal goes over a privately named connection that is rebuilt when the bus has dropped it.
 * postEditorNotification gets that connection, converts each pair with editorNotificationValue and
 * sends the object name with the map. The test build marshals the same arguments without a bus and
 * checks their signature.
 */
#include "common/EditorNotification.h"

#include "platform/core/ErrorReport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <mutex>

namespace zuvo {

QVariant editorNotificationValue(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return QVariant(value.toBool());
    case QJsonValue::Double: {
      // For example, 3.0 becomes qint64 3 and 3.5 stays a double. 2^63 fails the upper test and
      // stays a double, since converting it to qint64 would be out of range.
      const double d = value.toDouble();
      // Integral and within the 64-bit range (2^63 itself is not).
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return QVariant(qint64(d));
      return QVariant(d);
    }
    case QJsonValue::String:
      return QVariant(value.toString());
    case QJsonValue::Array: {
      QVariantList list;
      for (const QJsonValue& v : value.toArray()) list.append(editorNotificationValue(v));
      return QVariant(list);
    }
    case QJsonValue::Object: {
      QVariantMap map;
      const QJsonObject o = value.toObject();
      // QVariantMap holds its keys sorted, so the JSON key order is not kept.
      for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), editorNotificationValue(it.value()));
      return QVariant(map);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  // Null and undefined end up here as an empty string.
  return QVariant(QString());
}

namespace {

// A connection of our own rather than the shared session-bus one, which stays dead once the
// bus has dropped it: a lost connection is replaced at the next notification.
QDBusConnection notificationBus() {
  static std::mutex mutex;
  static QString name;
  // Each attempt gets a fresh name ending in -1, -2, and so on.
  static int generation = 0;
  // Set while a failure to reach the bus has been reported, so repeated failures log only once.
  static bool reported = false;
  std::lock_guard lock(mutex);
  bool lost = false;
  if (!name.isEmpty()) {
    QDBusConnection current(name);
    if (current.isConnected()) return current;
    // A dropped connection's name is released before a new connection is opened.
    QDBusConnection::disconnectFromBus(name);
    lost = true;
  }
  // A failed connection keeps this name, so the next call finds it unconnected, releases it and
  // tries again.
  name = QStringLiteral("zuvo-editor-notification-%1").arg(++generation);
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (bus.isConnected()) {
    // Reconnection is reported after a dropped connection or after an earlier failure.
    if (lost || reported) reportError(QStringLiteral("The connection to the session bus was lost; connected again"));
    reported = false;
  } else if (!reported) {
    reportError(QStringLiteral("The session bus cannot be reached: %1").arg(bus.lastError().message()));
    reported = true;
  }
  return bus;
}

QVariantMap busUserInfo(const NotificationUserInfo& userInfo) {
  QVariantMap info;
  // A key repeated in userInfo keeps its last value, because QVariantMap::insert replaces the
  // earlier one.
  for (const auto& [key, value] : userInfo) info.insert(key, editorNotificationValue(value));
  return info;
}

}  // namespace

bool postEditorNotification(const NotificationUserInfo& userInfo) {
  QDBusConnection bus = notificationBus();
  if (!bus.isConnected()) return false;
  const QVariantMap info = busUserInfo(userInfo);
  QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kEditorNotificationPath),
                                                   QLatin1String(kEditorNotificationInterface),
                                                   QLatin1String(kEditorNotificationName));
  signal << QString::fromLatin1(kEditorNotificationObject) << info;
  // True once the message is queued on the connection; this does not wait for any receiver.
  return bus.send(signal);
}

#ifdef ZUVO_TEST_HOOKS
bool marshalEditorNotification(const NotificationUserInfo& userInfo) {
  QDBusArgument argument;  // a marshaller into a message of the bus library
  argument << QString::fromLatin1(kEditorNotificationObject) << busUserInfo(userInfo);
  return argument.currentSignature() == QLatin1String("sa{sv}");
}
#endif

}  // namespace zuvo

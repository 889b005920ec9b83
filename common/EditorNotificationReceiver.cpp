/*
 * Subscribes to one session-bus signal with the signature sa{sv}, keeps only those whose string
 * argument names the expected object, and passes the callback a copy of the dictionary in which
 * every D-Bus wrapper is turned into a plain Qt value. plainValue and fromArgument call each
 * other: plainValue unwraps variants, object paths, signatures and nested lists or maps, and hands
 * raw QDBusArgument containers to fromArgument, which walks arrays, maps and structures one
 * element at a time. describeNotificationValue turns such plain values into text, indenting nested
 * lists and maps, and notificationText reads one string entry.
 */
#include "common/EditorNotificationReceiver.h"

#include "common/EditorNotification.h"
#include "platform/core/ErrorReport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QStringList>
#include <cmath>

namespace zuvo {
namespace {

// Declared ahead because fromArgument and plainValue recurse into each other.
QVariant plainValue(const QVariant& value);

// Containers inside a variant arrive as raw D-Bus arguments; turn them into lists and maps.
QVariant fromArgument(const QDBusArgument& arg) {
  // The argument is read in sequence: each recursive call consumes exactly one element, which is
  // what moves the atEnd loops forward.
  switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
      return plainValue(arg.asVariant());
    case QDBusArgument::ArrayType: {
      QVariantList list;
      arg.beginArray();
      while (!arg.atEnd()) list.append(fromArgument(arg));
      arg.endArray();
      return list;
    }
    // A map key is read first and turned into text, so an integer key 3 becomes "3"; a repeated
    // key keeps the last value.
    case QDBusArgument::MapType: {
      QVariantMap map;
      arg.beginMap();
      while (!arg.atEnd()) {
        arg.beginMapEntry();
        const QString key = plainValue(arg.asVariant()).toString();
        map.insert(key, fromArgument(arg));
        arg.endMapEntry();
      }
      arg.endMap();
      return map;
    }
    // A structure becomes a list of its fields, so a D-Bus (is) arrives as a two-element list.
    case QDBusArgument::StructureType: {
      QVariantList fields;
      arg.beginStructure();
      while (!arg.atEnd()) fields.append(fromArgument(arg));
      arg.endStructure();
      return fields;
    }
    // An unknown type yields an invalid QVariant, which describeNotificationValue prints as
    // "(null)".
    default:
      return {};
  }
}

QVariant plainValue(const QVariant& value) {
  const int type = value.metaType().id();
  // Nested variants are unwrapped until the innermost value is reached.
  if (type == qMetaTypeId<QDBusVariant>()) return plainValue(value.value<QDBusVariant>().variant());
  if (type == qMetaTypeId<QDBusArgument>()) return fromArgument(value.value<QDBusArgument>());
  if (type == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  if (type == qMetaTypeId<QDBusSignature>()) return value.value<QDBusSignature>().signature();
  // Lists and maps that are already converted can still hold wrappers, so each element goes
  // through plainValue again.
  if (type == QMetaType::QVariantList) {
    QVariantList list;
    for (const QVariant& v : value.toList()) list.append(plainValue(v));
    return list;
  }
  if (type == QMetaType::QVariantMap) {
    QVariantMap map;
    const QVariantMap in = value.toMap();
    for (auto it = in.begin(); it != in.end(); ++it) map.insert(it.key(), plainValue(it.value()));
    return map;
  }
  return value;
}

QString indentLines(const QString& text) {
  // Prefixes every line, including the first, with four spaces: "a\nb" becomes "    a\n    b". The
  // copy is needed because replace changes the string in place.
  return QStringLiteral("    ") + QString(text).replace(QLatin1Char('\n'), QStringLiteral("\n    "));
}

}  // namespace

EditorNotificationReceiver::EditorNotificationReceiver(Callback callback, QObject* parent)
    : QObject(parent), callback_(std::move(callback)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The connection is only tried on a connected bus. The empty service matches any sender, and the
  // sa{sv} signature limits matching to signals whose arguments fit the slot. On failure, the
  // bus's last error is reported.
  const bool registered = bus.isConnected() &&
                          bus.connect(QString(), QLatin1String(kEditorNotificationPath),
                                      QLatin1String(kEditorNotificationInterface), QLatin1String(kEditorNotificationName),
                                      QStringLiteral("sa{sv}"), this, SLOT(onSignal(QString, QVariantMap)));
  if (!registered)
    reportError(QStringLiteral("Cannot receive editor notifications: %1")
                 .arg(bus.lastError().message()));
}

void EditorNotificationReceiver::onSignal(const QString& object, const QVariantMap& userInfo) {
  // Signals for other objects, or signals that arrive while no callback is set, are dropped before
  // any conversion work.
  if (object != QLatin1String(kEditorNotificationObject) || !callback_) return;
  QVariantMap plain;
  for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
    plain.insert(it.key(), plainValue(it.value()));
  callback_(plain);
}

QString describeNotificationValue(const QVariant& value) {
  // This also covers the invalid value that fromArgument returns for types it does not handle.
  if (!value.isValid() || value.isNull()) return QStringLiteral("(null)");
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
      return QString::number(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      return QString::number(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double: {
      const double d = value.toDouble();
      // Whole doubles below 9e15 in magnitude print with no fraction: 3.0 gives "3". Doubles hold
      // integers exactly up to about 9.007e15, so the cast to qint64 is exact. Other values use up
      // to 16 significant digits: 2.5 gives "2.5", and 1e20 gives "1e+20".
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
        return QString::number(static_cast<qint64>(d));
      return QString::number(d, 'g', 16);
    }
    case QMetaType::QString:
      return value.toString();
    case QMetaType::QByteArray:
      // Bytes print as lowercase hex inside angle brackets: the bytes 0x01 and 0xAB give "<01ab>".
      return QStringLiteral("<%1>").arg(QString::fromLatin1(value.toByteArray().toHex()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QStringList items;
      for (const QVariant& v : value.toList()) items.append(indentLines(describeNotificationValue(v)));
      // An empty list prints as "(\n)". The list [1, 2] prints as "(\n    1,\n    2\n)".
      if (items.isEmpty()) return QStringLiteral("(\n)");
      return QStringLiteral("(\n%1\n)").arg(items.join(QStringLiteral(",\n")));
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      QStringList items;
      // Entries appear as "key = value;" lines, in the map's sorted key order.
      for (auto it = map.begin(); it != map.end(); ++it)
        items.append(indentLines(
            QStringLiteral("%1 = %2;").arg(it.key(), describeNotificationValue(it.value()))));
      return QStringLiteral("{\n%1\n}").arg(items.join(QLatin1Char('\n')));
    }
    default:
      // Any other type falls back to toString, which is empty for types that have no text
      // conversion.
      return value.toString();
  }
}

std::optional<QString> notificationText(const QVariantMap& userInfo, const QString& key) {
  const auto it = userInfo.find(key);
  // Only an entry whose type is exactly QString counts: a number stored under the key gives
  // nullopt, not its digits.
  if (it == userInfo.end() || it->metaType().id() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

}  // namespace zuvo

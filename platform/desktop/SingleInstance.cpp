/*
 * Keeps one running copy per user through the session bus. claim first exports this object's
 * adaptor at the path, then asks for the service name without queueing or replacement, and
 * withdraws the object again when it does not win the name. The adaptor passes Activate calls on
 * to the callback stored in SingleInstance, which it reaches as a friend. A later copy that gets
 * AlreadyRunning calls activateRunning instead, and the destructor releases name and object only
 * after a won claim.
 */
#include "platform/desktop/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace zuvo {

// The freedesktop application interface; only Activate is served.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
 public:
  // The adaptor is a child of owner, so it is deleted with owner, and registerObject with
  // ExportAdaptors finds it among owner's children.
  explicit ApplicationAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

 public slots:
  void Activate(const QVariantMap& platformData) {
    (void)platformData;
    // With an empty callback, Activate still replies normally, so activateRunning in the caller
    // returns true.
    if (owner_->onActivate_) owner_->onActivate_();
  }

 private:
  SingleInstance* owner_;
};

SingleInstance::SingleInstance(const QString& service, const QString& path,
                               std::function<void()> onActivate, QObject* parent)
    : QObject(parent), service_(service), path_(path), onActivate_(std::move(onActivate)) {
  new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance() {
  // Only a claim that returned Owned sets owned_, so a copy that lost or never claimed releases
  // nothing.
  if (!owned_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(service_);
  bus.unregisterObject(path_);
}

SingleInstance::Claim SingleInstance::claim(QString* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) {
    if (error) *error = bus.lastError().message();
    return Claim::NoBus;
  }
  // The object comes first, so that whoever sees the name can call it.
  if (!bus.objectRegisteredAt(path_) && !bus.registerObject(path_, this, QDBusConnection::ExportAdaptors)) {
    if (error) *error = QStringLiteral("Cannot register %1 on the session bus").arg(path_);
    return Claim::NoBus;
  }
  const Claim claimed = claimName(service_, error);
  if (claimed == Claim::Owned)
    owned_ = true;
  else
    bus.unregisterObject(path_);
  return claimed;
}

SingleInstance::Claim SingleInstance::claimName(const QString& service, QString* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) {
    if (error) *error = bus.lastError().message();
    return Claim::NoBus;
  }
  // DontQueueService makes a taken name answer at once instead of waiting in the bus queue, and
  // DontAllowReplacement keeps another copy from taking the name away.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
      service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) {
    if (error) *error = reply.error().message();
    return Claim::NoBus;
  }
  return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::AlreadyRunning;
}

bool SingleInstance::activateRunning(const QString& service, const QString& path, QString* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Activate"));
  call << QVariantMap();
  // Blocks for up to 10000 ms; a time-out or an unowned name comes back as an error message, and
  // its text goes to error.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  if (error) *error = reply.errorMessage();
  return false;
}

}  // namespace zuvo

#include "SingleInstance.moc"

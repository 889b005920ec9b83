/*
 * Shows an alert and returns the index of the button chosen. The box is always built on the main
 * thread, and a caller on another thread blocks until the answer comes. Without a usable display,
 * the alert goes to the error report instead. The styled overload gives a "Cancel" button the
 * reject and escape roles and returns -1 when nothing was chosen, while the plain one returns 0.
 * In a test build, the alert log may answer before any box is made. showAlertLater queues a
 * non-modal box that deletes itself when closed.
 */
#include "platform/desktop/Alert.h"

#include "platform/core/ErrorReport.h"
#ifdef ZUVO_TEST_HOOKS
#include "platform/desktop/AlertLog.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

namespace zuvo {
namespace {

bool haveDisplay() {
  // Message boxes need a QApplication, and the offscreen and minimal platforms show nothing.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QGuiApplication::platformName() != QLatin1String("offscreen") &&
         QGuiApplication::platformName() != QLatin1String("minimal");
}

// What the alert returns when no button was chosen.
int unanswered(bool styled) { return styled ? -1 : 0; }

int runOnMainThread(const QString& message, const QString& informative, const QStringList& buttons,
                    QWidget* sheetParent, AlertStyle style, bool styled) {
  if (!haveDisplay()) {
    reportError(QStringLiteral("Alert: %1 %2").arg(message, informative));
    return unanswered(styled);
  }
  QMessageBox box(sheetParent);
  box.setText(message);
  box.setInformativeText(informative);
  if (style == AlertStyle::Warning) box.setIcon(QMessageBox::Warning);
  QList<QAbstractButton*> added;
  for (const QString& b : buttons) {
    // Only the styled overload gives "Cancel" a special role. With it, the Escape key picks that
    // button.
    const bool cancel = styled && b == QLatin1String("Cancel");
    added.append(box.addButton(b, cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    if (cancel) box.setEscapeButton(added.last());
  }
  if (sheetParent) box.setWindowModality(Qt::WindowModal);
  box.exec();
  // When no added button was clicked, indexOf gives -1 and the unanswered value is returned.
  const int index = int(added.indexOf(box.clickedButton()));
  return index < 0 ? unanswered(styled) : index;
}

int show(const QString& message, const QString& informative, const QStringList& buttons, QWidget* sheetParent,
         AlertStyle style, bool styled) {
#ifdef ZUVO_TEST_HOOKS
  if (const auto answer = alertlog::answer(message, informative, buttons, style, unanswered(styled))) return *answer;
#endif
  QCoreApplication* app = QCoreApplication::instance();
  // With no application, or already on the main thread, the box is run directly.
  if (!app || QThread::currentThread() == app->thread())
    return runOnMainThread(message, informative, buttons, sheetParent, style, styled);
  int result = 0;
  // QPointer turns a parent deleted before the queued call runs into null, so the box then opens
  // without a parent.
  QPointer<QWidget> parent(sheetParent);
  // BlockingQueuedConnection holds the calling thread until the main thread has finished, which
  // keeps the captured references valid.
  QMetaObject::invokeMethod(
      app, [&] { result = runOnMainThread(message, informative, buttons, parent.data(), style, styled); },
      Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

int showAlert(const QString& message, const QString& informative, const QStringList& buttons,
              QWidget* sheetParent) {
  return show(message, informative, buttons, sheetParent, AlertStyle::Informational, false);
}

int showAlert(const QString& message, const QString& informative, const QStringList& buttons,
              QWidget* sheetParent, AlertStyle style) {
  return show(message, informative, buttons, sheetParent, style, true);
}

void showAlertLater(const QString& message, const QString& informative, const QStringList& buttons) {
  QCoreApplication* app = QCoreApplication::instance();
  // The lambda captures by value because it runs later, after the caller's strings are gone.
  auto show = [message, informative, buttons] {
#ifdef ZUVO_TEST_HOOKS
    // In a test build, an alert that the log records is never shown.
    if (alertlog::recordUnanswered(message, informative, buttons)) return;
#endif
    if (!haveDisplay()) {
      reportError(QStringLiteral("Alert: %1 %2").arg(message, informative));
      return;
    }
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setInformativeText(informative);
    for (const QString& b : buttons) box->addButton(b, QMessageBox::AcceptRole);
    box->setModal(false);
    box->show();
    box->raise();
  };
  // Without an application the lambda runs at once, and haveDisplay then routes the alert to the
  // error report.
  if (!app) {
    show();
    return;
  }
  // The call is queued to the main thread's event loop and returns without waiting.
  QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
}

}  // namespace zuvo

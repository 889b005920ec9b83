/*
 * Drives the installer's one window. The constructor builds the form and wires its four buttons.
 * applicationDidFinishLaunching checks the system version, then offers Install or Uninstall
 * depending on whether the payload's bundles are already in place. A click runs the chosen steps
 * once, on a worker thread: runSteps takes the per-user lock, disables every button and shows an
 * indeterminate progress bar. The worker's finished signal is handled on the main thread; it
 * clears busy_, drops the lock and shows the result with only Ok left. While busy_ is set the
 * event filter refuses to close the window.
 */
#include "installer/AppDelegate.h"

#include "installer/InstallerLog.h"
#include "platform/desktop/Alert.h"
#include "platform/fs/Paths.h"

#include "ui_AppDelegate.h"

#include <QCloseEvent>
#include <QDir>
#include <QThread>

namespace zuvo::installer {

// Zeros pass operatingSystemSupported, which refuses only major 10 with a minor below 13.
OperatingSystemVersion currentOperatingSystemVersion() { return {}; }

namespace {
// Filled from the ZUVO_INSTALLER_VERSION macro; shown both in the requirements alert and in the
// window's version line.
const QString kVersion = QStringLiteral(ZUVO_INSTALLER_VERSION);
}

AppDelegate::AppDelegate(QString payload, OperatingSystemVersion version, UninstallOptions uninstallOptions,
                         QObject* parent)
    : QObject(parent),
      payload_(std::move(payload)),
      version_(version),
      uninstallOptions_(std::move(uninstallOptions)),
      window_(std::make_unique<QWidget>()),
      ui_(std::make_unique<Ui::InstallerWindow>()) {
  ui_->setupUi(window_.get());
  // Lets eventFilter swallow Close events on the window while the steps run.
  window_->installEventFilter(this);
  connect(ui_->butInstall, &QPushButton::clicked, this, &AppDelegate::installPlugin);
  connect(ui_->butUninstall, &QPushButton::clicked, this, &AppDelegate::uninstallPlugin);
  connect(ui_->butCancel, &QPushButton::clicked, this, &AppDelegate::cancelInstallation);
  connect(ui_->butOk, &QPushButton::clicked, this, &AppDelegate::terminateApp);
}

// A QThread must not be destroyed while its thread still runs, so the worker is joined before it
// is deleted.
AppDelegate::~AppDelegate() {
  if (worker_) {
    worker_->wait();
    delete worker_;
  }
}

QWidget* AppDelegate::window() const { return window_.get(); }

void AppDelegate::applicationDidFinishLaunching() {
  window_->show();
  // For example, version 10.12 fails this check, shows the alert and ends the program; 10.13 or
  // 11.0 go on.
  if (!operatingSystemSupported(version_.major, version_.minor)) {
    showAlert(QStringLiteral("General Requirements"),
              QStringLiteral("ZuvoDoc Plugin Version %1 requires macOS 10.13 or later.").arg(kVersion),
              {QStringLiteral("Ok")}, window_.get());
    emit terminateRequested();
    return;
  }
  ui_->txtVersion->setText(QStringLiteral("Version %1").arg(kVersion));
  ui_->progressIndicator->setRange(0, 100);
  ui_->progressIndicator->setValue(0);
  // Stays hidden until runSteps turns it into an indeterminate bar.
  ui_->progressIndicator->hide();

  // A failure shows later, when the bundles cannot be copied.
  QDir().mkpath(paths::dataFolder());

  hideAllButtons();
  // isInstalled is false as soon as one payload bundle has no installed folder. A partial install
  // is therefore offered Install again, and Uninstall only appears when all of them are present.
  if (isInstalled(payload_)) offer(ui_->butUninstall, false);
  else offer(ui_->butInstall, true);
}

// The default flag is cleared as well, so that Return triggers only the button that offer or
// showFinished marks.
void AppDelegate::hideAllButtons() {
  for (QPushButton* b : {ui_->butInstall, ui_->butUninstall, ui_->butCancel, ui_->butOk}) {
    b->hide();
    b->setDefault(false);
  }
}

// Both buttons are taken out and added back at the end of the layout in the wanted order. With
// mainFirst the order is Install then Cancel; without it, Cancel then Uninstall.
void AppDelegate::offer(QPushButton* main, bool mainFirst) {
  main->setDefault(true);
  // Install stands before Cancel, Uninstall after it.
  ui_->buttonLayout->removeWidget(main);
  ui_->buttonLayout->removeWidget(ui_->butCancel);
  if (mainFirst) {
    ui_->buttonLayout->addWidget(main);
    ui_->buttonLayout->addWidget(ui_->butCancel);
  } else {
    ui_->buttonLayout->addWidget(ui_->butCancel);
    ui_->buttonLayout->addWidget(main);
  }
  ui_->butCancel->show();
  main->show();
}

void AppDelegate::installPlugin() { runSteps(true); }
void AppDelegate::uninstallPlugin() { runSteps(false); }
void AppDelegate::cancelInstallation() { emit terminateRequested(); }
void AppDelegate::terminateApp() { emit terminateRequested(); }

// Busy tells the user and stops. Failed is only logged and the steps go on, with lock_ possibly
// left empty.
bool AppDelegate::takeLock() {
  QString error;
  switch (InstallerLock::take(&lock_, &error)) {
    case InstallerLock::Result::Taken:
      return true;
    case InstallerLock::Result::Busy:
      showAlert(QStringLiteral("Another installer is running."),
                QStringLiteral("Wait until it has finished, then try again."), {QStringLiteral("Ok")}, window_.get());
      return false;
    case InstallerLock::Result::Failed:
      // The lock only guards against a second installer: without it the steps still run.
      logInstallerError(error);
      return true;
  }
  return true;
}

// Button index 1 is Delete. Any other answer, Keep included, keeps the letters.
bool AppDelegate::askToKeepLetters(const QStringList& letters, const QString& folder) {
  const int answer = showAlert(
      QStringLiteral("These letters hold changes the server never accepted: %1.").arg(letters.join(QStringLiteral(", "))),
      QStringLiteral("They will be kept in %1, where only you can open them. Delete them with the plug-in instead?")
          .arg(folder),
      {QStringLiteral("Keep"), QStringLiteral("Delete")}, window_.get(), AlertStyle::Warning);
  return answer != 1;
}

// Only Continue (index 0) goes on. Cancel or any other answer stops the uninstallation.
bool AppDelegate::askToCloseLetters(const QStringList& held) {
  const int answer = showAlert(
      QStringLiteral("Close these letters in LibreOffice first: %1.").arg(held.join(QStringLiteral(", "))),
      QStringLiteral("Save your changes, close the letters and press Continue. Cancel stops the uninstallation; "
                     "nothing is removed."),
      {QStringLiteral("Continue"), QStringLiteral("Cancel")}, window_.get(), AlertStyle::Warning);
  return answer == 0;
}

void AppDelegate::runSteps(bool installing) {
  // worker_ is never reset after a run, so a second click in the same window is refused even after
  // the steps finish.
  if (busy_ || worker_) return;  // once per window
  if (!takeLock()) return;
  busy_ = true;
  for (QPushButton* b : {ui_->butInstall, ui_->butUninstall, ui_->butCancel, ui_->butOk}) b->setEnabled(false);
  ui_->progressIndicator->setRange(0, 0);  // indeterminate
  ui_->progressIndicator->show();

  // The worker writes these on its own thread. The finished handler reads them only after the
  // thread has ended.
  auto failures = std::make_shared<int>(0);
  auto report = std::make_shared<UninstallReport>();
  const QString payload = payload_;
  UninstallOptions options = uninstallOptions_;
  // Callbacks passed to the constructor take precedence. Only missing ones get the alert-based
  // defaults, which capture this.
  if (!options.keepLetters)
    options.keepLetters = [this](const QStringList& letters, const QString& folder) {
      return askToKeepLetters(letters, folder);
    };
  if (!options.closeLetters)
    options.closeLetters = [this](const QStringList& held) { return askToCloseLetters(held); };
  // The lambda captures copies of payload and options, so the worker never reads the AppDelegate's
  // members.
  worker_ = QThread::create([installing, payload, options, failures, report] {
    StepLog log;
    if (installing) install(payload, log);
    else *report = uninstall(log, options);
    *failures = log.failures();
  });
  // With this as the context object, the handler runs on the main thread, after the worker has
  // returned.
  connect(worker_, &QThread::finished, this, [this, installing, failures, report] {
    busy_ = false;
    // Dropping the lock lets another installer start.
    lock_.reset();
    showFinished(installing, *failures, *report);
  });
  worker_->start();
}

// For example, an uninstallation that kept letters and had two failed steps shows three lines:
// finished, the kept folder with its letters, and the pointer to the system log.
void AppDelegate::showFinished(bool installing, int failures, const UninstallReport& report) {
  ui_->progressIndicator->hide();
  QString text = installing        ? QStringLiteral("Installation finished.")
                 : report.stopped ? QStringLiteral("Uninstallation stopped: nothing was removed.")
                                  : QStringLiteral("Uninstallation finished.");
  if (!report.keptFolder.isEmpty())
    text += QStringLiteral("\nLetters with changes the server never accepted are kept in %1: %2.")
                .arg(report.keptFolder, report.keptLetters.join(QStringLiteral(", ")));
  if (failures > 0) text += QStringLiteral("\nSome steps failed; see the system log.");
  ui_->txtMessage->setText(text);
  ui_->txtMessage->show();
  hideAllButtons();
  ui_->butOk->setEnabled(true);
  ui_->butOk->setDefault(true);
  ui_->butOk->show();
  emit finished();
}

// Close is refused only while busy_ is set. Once showFinished has run, the window closes normally.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // The steps are never cut off half-way by closing the window.
  if (watched == window_.get() && event->type() == QEvent::Close && busy_) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zuvo::installer

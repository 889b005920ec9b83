/*
 * Puts the scanner window's widgets in front of a device browser and its scanners, and turns their
 * signals into sessions, scans and page files. awakeFromNib connects the widgets, then starts the
 * browser; each device it adds is listed in a row and has its signals forwarded to handler methods
 * through lambdas that capture it. The selected row drives sessions: choosing a scanner closes
 * every other open session and opens its own, and its functional-unit menu is filled once the
 * device reports itself ready. startScan builds the settings from the unit and the stored
 * preferences, empties the scan folder and hands each page to the page writer. Once every page is
 * written, a finished scan goes either to the upload flow or to a new image-browser window.
 * readyToScan, readyDevices_, scanningDevice_ and observingWindow_ carry state between these
 * callbacks.
 */
#include "scanner/ViewControllers/AppController.h"

#include "common/Log.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/UserDefaults.h"
#include "scanner/GlobalData.h"
#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"
#include "scanner/ScanPages.h"
#include "scanner/ScanRules.h"
#include "scanner/UploadFlow.h"
#include "scanner/ValueTransformers.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

using zuvo::scan::chooseResolution;
using zuvo::scan::kDeviceTypeScanner;

// pageWriter_ exists before the body runs, so its failure signal can be connected first; the
// default scanner services are then replaced by closures bound to this window's widgets and moved
// into the upload flow.
AppController::AppController(const Outlets& outlets, QObject* parent)
    : QObject(parent), o_(outlets), pageWriter_(std::make_unique<zuvo::scan::ScanPageWriter>()) {
  connect(pageWriter_.get(), &zuvo::scan::ScanPageWriter::pageFailed, this, &AppController::pageWriteFailed);
  zuvo::scanflow::Services s = zuvo::scanflow::scannerServices();
  // The folder is listed each time the flow asks, so it sees the files the last scan wrote rather
  // than a list fixed at construction.
  s.pages = [] { return zuvo::scanupload::pagesInFolder(GlobalData::sharedGlobalData().getScanDocumentPath()); };
  // With sheet set, the alert is parented to the scanner window; otherwise it has no parent.
  s.alert = [this](const QString& message, const QString& informative, const QString& button, bool sheet) {
    zuvo::showAlert(message, informative, {button}, sheet ? o_.mWindow : nullptr);
  };
  s.closeWindow = [this] {
    if (o_.mWindow) o_.mWindow->close();
  };
  s.uploadStarted = [this] {
    // The bar takes whole numbers: the fraction sent in thousandths.
    o_.mProgressIndicator->setRange(0, 1000);
    o_.mProgressIndicator->setValue(0);
    o_.mProgressIndicator->setVisible(true);
  };
  // The fraction is scaled to the 0–1000 range set at upload start and truncated: 0.4235 shows as
  // 423.
  s.uploadProgress = [this](double fraction) { o_.mProgressIndicator->setValue(int(fraction * 1000)); };
  s.uploadEnded = [this] { hideProgress(); };
  upload_ = std::make_unique<zuvo::scanflow::UploadFlow>(zuvo::scanflow::kQuickRoad, std::move(s));
}

// Runs while mScanners and mDeviceBrowser are still valid; devices already destroyed are skipped
// through their null QPointer.
AppController::~AppController() {
  // Devices belong to the browser; nothing may call back into this half-destroyed object.
  for (const QPointer<ScannerDevice>& d : mScanners)
    if (d) d->disconnect(this);
  if (mDeviceBrowser) mDeviceBrowser->disconnect(this);
}

void AppController::awakeFromNib(std::unique_ptr<ScannerBrowser> browser) {
  preferences = std::make_unique<zuvo::UserDefaults>(kScannerBundleIdentifier);

  // Without a window outlet, the styling and centring are skipped.
  if (QWidget* w = o_.mWindow) {
    // Above ordinary windows, like a status window, centred, on a dark background.
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f));
    palette.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    // Moving by the difference of the two centres places the window's middle on the middle of the
    // screen's free area.
    if (const QScreen* screen = w->screen())
      w->move(screen->availableGeometry().center() - w->rect().center());
  }

  mScanners.clear();
  o_.mScannersTableView->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(o_.mScannersTableView, &QListWidget::itemSelectionChanged, this,
          &AppController::tableViewSelectionDidChange);
  connect(o_.mFunctionalUnitMenu, &QComboBox::activated, this, &AppController::selectFunctionalUnit);
  connect(o_.butScan, &QPushButton::clicked, this, &AppController::startScan);
  connect(o_.butOverview, &QPushButton::clicked, this, &AppController::startOverviewScan);
  // The Open button toggles. It closes the selected scanner's open session, and otherwise asks for
  // one. With no row selected, openSession does nothing.
  connect(o_.butOpen, &QPushButton::clicked, this, [this] {
    ScannerDevice* scanner = selectedScanner();
    if (scanner && scanner->hasOpenSession()) closeSession();
    else openSession();
  });
  connect(o_.butCancelRequest, &QPushButton::clicked, this, &AppController::closeScannerWindow);
  // Enabled once a session opens.
  o_.butScan->setEnabled(false);
  hideProgress();

  // The handlers are connected before start, so devices that the browser reports as it starts
  // reach deviceBrowserDidAddDevice.
  mDeviceBrowser = std::move(browser);
  if (mDeviceBrowser) {
    connect(mDeviceBrowser.get(), &ScannerBrowser::didAddDevice, this, &AppController::deviceBrowserDidAddDevice);
    connect(mDeviceBrowser.get(), &ScannerBrowser::didRemoveDevice, this,
            &AppController::deviceBrowserDidRemoveDevice);
    mDeviceBrowser->start();
  }

  // The menu stays empty and disabled until a selected device reports itself ready.
  clearFunctionalUnitMenu();
  updateControlTitles();

  if (o_.mWindow) {
    // The filter only watches for Close; observingWindow_ decides whether that event still runs
    // scannerWindowWillClose.
    o_.mWindow->installEventFilter(this);
    observingWindow_ = true;
  }
}

bool AppController::eventFilter(QObject* watched, QEvent* event) {
  // The base result is returned, so the close event goes on to the window.
  if (observingWindow_ && watched == o_.mWindow && event->type() == QEvent::Close) scannerWindowWillClose();
  return QObject::eventFilter(watched, event);
}

// ---- Queries

AppController::ScannerDevice* AppController::selectedScanner() const {
  // The row number indexes mScanners because rows are added and removed in step with it. A row
  // outside the list gives nullptr, and so does a device already destroyed, through
  // QPointer::data.
  const QList<QListWidgetItem*> selected = o_.mScannersTableView->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int row = o_.mScannersTableView->row(selected.first());
  if (row < 0 || row >= mScanners.size()) return nullptr;
  return mScanners[row].data();
}

// Devices destroyed since they were listed are left out, so the result can be shorter than the
// number of rows.
QList<AppController::ScannerDevice*> AppController::scanners() const {
  QList<ScannerDevice*> list;
  for (const QPointer<ScannerDevice>& d : mScanners)
    if (d) list.append(d.data());
  return list;
}

QString AppController::describe(const ScannerDevice* device) {
  // For vendor "A", model "B" and name "C", the result is "A B (C)".
  if (!device) return QStringLiteral("(null)");
  return QStringLiteral("%1 %2 (%3)").arg(device->vendor(), device->model(), device->name());
}

// ---- Browser

void AppController::deviceBrowserDidAddDevice(ScannerDevice* device, bool moreComing) {
  (void)moreComing;
  // Devices whose type lacks the kDeviceTypeScanner bit are ignored, and so is a device already
  // listed, so a repeated add makes no second row.
  if (!device || !(device->type() & kDeviceTypeScanner)) return;
  for (const QPointer<ScannerDevice>& d : mScanners)
    if (d == device) return;
  mScanners.append(QPointer<ScannerDevice>(device));
  o_.mScannersTableView->addItem(describe(device));

  // Each lambda captures the raw device; the connections have this as context, so they go when the
  // controller goes, and didRemoveDevice cuts them explicitly.
  connect(device, &ScannerDevice::didOpenSession, this,
          [this, device](const QString& error) { deviceDidOpenSessionWithError(device, error); });
  connect(device, &ScannerDevice::didCloseSession, this, [this, device](const QString&) {
    // Readiness is forgotten with the session, so a reopened session must report ready again
    // before the menu is rebuilt.
    readyDevices_.remove(device);
    if (device == selectedScanner()) clearFunctionalUnitMenu();
    updateControlTitles();
  });
  connect(device, &ScannerDevice::didBecomeReady, this, [this, device] { deviceDidBecomeReady(device); });
  connect(device, &ScannerDevice::didBecomeAvailable, this,
          [this, device] { scannerDeviceDidBecomeAvailable(device); });
  connect(device, &ScannerDevice::didSelectFunctionalUnit, this,
          [this](int, const QString&) { updateControlTitles(); });
  connect(device, &ScannerDevice::didReceiveStatusInformation, this,
          [this, device](const QString& status, const QString& localized) {
            deviceDidReceiveStatusInformation(device, status, localized);
          });
  connect(device, &ScannerDevice::didEncounterError, this,
          [this, device](const QString& error) { deviceDidEncounterError(device, error); });
  connect(device, &ScannerDevice::didRemoveDevice, this, [this, device] { didRemoveDevice(device); });
  connect(device, &ScannerDevice::didScanPage, this,
          [this, device](const QImage& image, int dpi) { scannerDeviceDidScanPage(device, image, dpi); });
  connect(device, &ScannerDevice::didCompleteOverviewScan, this,
          [this, device](const QImage& image, const QString& error) {
            scannerDeviceDidCompleteOverviewScanWithError(device, image, error);
          });
  connect(device, &ScannerDevice::didCompleteScan, this,
          [this, device](const QString& error) { scannerDeviceDidCompleteScanWithError(device, error); });
}

void AppController::deviceBrowserDidRemoveDevice(ScannerDevice* device, bool moreGoing) {
  (void)moreGoing;
  didRemoveDevice(device);
}

void AppController::didRemoveDevice(ScannerDevice* device) {
  // An unknown device leaves row at -1 and returns at once; several equal entries would resolve to
  // the last one.
  qsizetype row = -1;
  for (qsizetype i = 0; i < mScanners.size(); ++i)
    if (mScanners[i] == device) row = i;
  if (row < 0) return;
  // Whether it was selected is read before removal, because removing the row shifts the
  // row-to-device mapping that selectedScanner uses.
  const bool wasSelected = device == selectedScanner();
  // Disconnected first, so no late signal of the departing device reaches a handler after its row
  // is gone.
  device->disconnect(this);
  readyDevices_.remove(device);
  mScanners.removeAt(row);
  {
    // The rows follow mScanners; the selection change is handled once, below.
    const QSignalBlocker block(o_.mScannersTableView);
    // Without the blocker, taking the item could emit itemSelectionChanged and open a session on
    // whichever row became selected.
    delete o_.mScannersTableView->takeItem(int(row));
    if (wasSelected) o_.mScannersTableView->clearSelection();
  }
  if (wasSelected) {
    clearFunctionalUnitMenu();
    hideProgress();
  }
  updateControlTitles();
}

// ---- Sessions

void AppController::tableViewSelectionDidChange() {
  // The selected scanner is read once, before any session requests go out.
  ScannerDevice* selected = selectedScanner();
  // Only the selected scanner keeps a session.
  for (const QPointer<ScannerDevice>& d : mScanners)
    if (d && d != selected && d->hasOpenSession()) d->requestCloseSession();
  clearFunctionalUnitMenu();
  // The menu is rebuilt here only for a device that is both open and already ready; otherwise
  // deviceDidBecomeReady fills it later.
  if (selected && selected->hasOpenSession() && readyDevices_.contains(selected)) buildFunctionalUnitMenu(selected);
  // This does nothing when no row is selected or the session is already open.
  openSession();
  updateControlTitles();
}

void AppController::openSession() {
  ScannerDevice* scanner = selectedScanner();
  if (scanner && !scanner->hasOpenSession()) scanner->requestOpenSession();
}

void AppController::closeSession() {
  ScannerDevice* scanner = selectedScanner();
  if (scanner && scanner->hasOpenSession()) scanner->requestCloseSession();
}

void AppController::scannerWindowWillClose() {
  // Every handle this window opened is closed with it.
  for (const QPointer<ScannerDevice>& d : mScanners)
    if (d && d->hasOpenSession()) d->requestCloseSession();
  // Dropping the filter means the close that follows is not handled a second time.
  observingWindow_ = false;
  if (o_.mWindow) o_.mWindow->removeEventFilter(this);
}

void AppController::closeScannerWindow() {
  // Only the selected scanner's session is closed here.
  closeSession();
  // This close is the cancel's own: the window's close handling is not run for it.
  observingWindow_ = false;
  if (o_.mWindow) o_.mWindow->removeEventFilter(this);
  // The callback runs when the cancel finishes. It returns early when the window is gone or is
  // already observed again.
  upload_->cancel([this] {
    if (!o_.mWindow || observingWindow_) return;
    // The window stays; closing it later is an ordinary close again.
    o_.mWindow->installEventFilter(this);
    observingWindow_ = true;
  });
}

void AppController::deviceDidOpenSessionWithError(ScannerDevice* device, const QString& error) {
  // A session that opens for a device no longer selected is closed again at once if it succeeded;
  // an error on it is dropped without a sheet.
  if (device != selectedScanner()) {
    // The user moved on while this session was opening.
    if (error.isEmpty() && device->hasOpenSession()) device->requestCloseSession();
    return;
  }
  if (error.isEmpty()) {
    o_.butScan->setEnabled(true);
    updateControlTitles();
    return;
  }
  // On failure the scan button stays disabled, the error is logged over three lines, and a sheet
  // shows it.
  o_.butScan->setEnabled(false);
  zuvo::logError(QStringLiteral("device:didOpenSessionWithError: \n"));
  zuvo::logError(QStringLiteral("  device: %1\n").arg(zuvo::loggableValue(describe(device))));
  zuvo::logError(QStringLiteral("  error : %1\n").arg(zuvo::loggableValue(error)));
  showSheet(error);
  updateControlTitles();
}

void AppController::scannerDeviceDidBecomeAvailable(ScannerDevice* device) {
  // Only the selected scanner is reopened when it becomes available again.
  if (device == selectedScanner() && !device->hasOpenSession()) device->requestOpenSession();
}

// ---- Functional units

void AppController::clearFunctionalUnitMenu() {
  // Signals stay blocked while the items go; the menu is left disabled until
  // buildFunctionalUnitMenu fills it.
  const QSignalBlocker block(o_.mFunctionalUnitMenu);
  o_.mFunctionalUnitMenu->clear();
  o_.mFunctionalUnitMenu->setEnabled(false);
}

void AppController::deviceDidBecomeReady(ScannerDevice* device) {
  // Recorded even for an unselected device, so selecting it later rebuilds the menu at once in
  // tableViewSelectionDidChange.
  readyDevices_.insert(device);
  if (device == selectedScanner()) buildFunctionalUnitMenu(device);
  updateControlTitles();
}

void AppController::buildFunctionalUnitMenu(ScannerDevice* device) {
  // Both are read before the menu is cleared.
  const QList<int> types = device->availableFunctionalUnitTypes();
  const std::optional<zuvo::scan::FunctionalUnit> unit = device->selectedFunctionalUnit();
  clearFunctionalUnitMenu();
  // A device with no unit types leaves the menu empty and disabled.
  if (types.isEmpty()) return;
  const QSignalBlocker block(o_.mFunctionalUnitMenu);
  o_.mFunctionalUnitMenu->setEnabled(true);
  for (int type : types)
    if (const std::optional<QString> title = functionalUnitTitle(type)) o_.mFunctionalUnitMenu->addItem(*title, type);
  if (unit) {
    // If the current unit's type has no entry, the combo box keeps its default current item.
    const int index = o_.mFunctionalUnitMenu->findData(unit->type);
    if (index >= 0) o_.mFunctionalUnitMenu->setCurrentIndex(index);
  }
}

void AppController::selectFunctionalUnit(int menuIndex) {
  if (menuIndex < 0 || menuIndex >= o_.mFunctionalUnitMenu->count()) return;
  const int type = o_.mFunctionalUnitMenu->itemData(menuIndex).toInt();
  ScannerDevice* scanner = selectedScanner();
  if (!scanner || !scanner->hasOpenSession()) return;
  const std::optional<zuvo::scan::FunctionalUnit> unit = scanner->selectedFunctionalUnit();
  // A selection is requested only when it differs from the unit already selected, so choosing the
  // current entry sends nothing.
  if (!unit || unit->type != type) scanner->requestSelectFunctionalUnit(type);
}

// ---- Status and errors

void AppController::deviceDidReceiveStatusInformation(ScannerDevice* device, const QString& status,
                                                      const QString& localized) {
  (void)device;
  // Only these two exact status strings act; any other is ignored. The range 0 to 0 makes the bar
  // indeterminate.
  if (status == QLatin1String("WarmingUp")) {
    o_.mProgressIndicator->setRange(0, 0);  // indeterminate
    o_.mProgressIndicator->setVisible(true);
    o_.mStatusText->setText(localized);
  } else if (status == QLatin1String("WarmUpDone")) {
    o_.mStatusText->setText(QString());
    // The 0–100 range ends the indeterminate mode before the bar is hidden.
    o_.mProgressIndicator->setRange(0, 100);
    o_.mProgressIndicator->setVisible(false);
  }
}

void AppController::deviceDidEncounterError(ScannerDevice* device, const QString& error) {
  zuvo::logError(QStringLiteral("device: \n%1\ndidEncounterError: \n%2\n")
                     .arg(zuvo::loggableValue(describe(device)), zuvo::loggableValue(error)));
  // With readyToScan cleared, a later completion without error does not close the session or hand
  // on pages unless another page arrives first.
  readyToScan = false;
  showSheet(error);
}

void AppController::showSheet(const QString& informative) {
  // Shown once the device's callback has returned, window-modal on the scanner window.
  QPointer<QWidget> window(o_.mWindow);
  // The zero-delay timer defers the alert to the event loop. The QPointer lets the alert fall back
  // to no parent if the window is destroyed meanwhile, and the timer is dropped if the controller
  // goes first.
  QTimer::singleShot(0, this, [window, informative] {
    zuvo::showAlert(QString(), informative, {QStringLiteral("Ok")}, window.data());
  });
}

// ---- Scans

void AppController::showProgress() { o_.mProgressIndicator->setVisible(true); }

void AppController::hideProgress() { o_.mProgressIndicator->setVisible(false); }

void AppController::startOverviewScan() {
  ScannerDevice* scanner = selectedScanner();
  if (!scanner || !scanner->hasOpenSession()) return;
  const std::optional<zuvo::scan::FunctionalUnit> unit = scanner->selectedFunctionalUnit();
  if (!unit) return;
  // The last scan's end, once its pages are written, closes the session under an overview.
  if (pageWriter_->pending() > 0) return;
  // When an overview is impossible or any scan is running, the same button cancels instead;
  // pressing it during an overview ends that overview.
  if (unit->canPerformOverviewScan && !unit->scanInProgress && !unit->overviewScanInProgress) {
    // 72 dpi is the preferred resolution; chooseResolution picks from what the unit supports.
    scanner->requestOverviewScan(chooseResolution(unit->supportedResolutions, 72));
    showProgress();
  } else {
    scanner->cancelScan();
  }
  updateControlTitles();
}

void AppController::startScan() {
  ScannerDevice* scanner = selectedScanner();
  if (!scanner || !scanner->hasOpenSession()) return;
  const std::optional<zuvo::scan::FunctionalUnit> unit = scanner->selectedFunctionalUnit();
  if (!unit) return;
  // While a scan or an overview runs, the scan button cancels it instead of starting another.
  if (unit->scanInProgress || unit->overviewScanInProgress) {
    scanner->cancelScan();
    updateControlTitles();
    return;
  }
  // The last scan is not over while its pages are being written, nor while they are sent: a
  // new scan empties the folder they are read from.
  if (pageWriter_->pending() > 0 || upload_->busy()) return;
  zuvo::scan::ScanSettings settings;
  // The feeder scans A4 and uses the stored duplex flag only if the unit supports duplex. Other
  // units scan their whole physical size, measured in inches.
  if (unit->type == zuvo::scan::DocumentFeeder) {
    settings.documentType = zuvo::scan::DocumentType::A4;
    if (unit->supportsDuplexScanning)
      settings.duplexScanningEnabled = preferences->boolForKey(kIsDuplexKey);
  } else {
    settings.measurementUnit = zuvo::scan::MeasurementUnit::Inches;
    settings.scanArea = QRectF(QPointF(0, 0), unit->physicalSize);
  }
  // The stored dpi is matched against the unit's supported resolutions.
  settings.resolution =
      chooseResolution(unit->supportedResolutions, preferences->integerForKey(kDpiValueKey));
  settings.bitDepth = 8;
  settings.pixelDataType = zuvo::scan::PixelDataType::RGB;
  // The folder is emptied before the scan is requested, so the first page lands in an empty
  // folder.
  pageWriter_->beginInEmptyFolder(GlobalData::sharedGlobalData().getScanDocumentPath(),
                                  zuvo::scan::kScanDocumentName);
  // Only pages of this scan count for its completion.
  readyToScan = false;
  // Kept as a QPointer, so pageWriteFailed sees null if the device is destroyed mid-scan.
  scanningDevice_ = scanner;
  scanner->requestScan(settings);
  showProgress();
  updateControlTitles();
}

void AppController::scannerDeviceDidScanPage(ScannerDevice* device, const QImage& image, int dpi) {
  (void)device;
  // Every delivered page sets the flag; pages are queued on the writer in arrival order.
  readyToScan = true;
  pageWriter_->add(image, dpi);
}

void AppController::pageWriteFailed(const QString& error) {
  // A null device is passed on as is and logged as "(null)" by describe.
  ScannerDevice* device = scanningDevice_.data();
  deviceDidEncounterError(device, error);
  // Like a device error, it ends the scan: no page after it.
  if (device && device->hasOpenSession()) {
    const std::optional<zuvo::scan::FunctionalUnit> unit = device->selectedFunctionalUnit();
    // The scan is cancelled only while the unit still reports one in progress.
    if (unit && unit->scanInProgress) device->cancelScan();
  }
}

void AppController::scannerDeviceDidCompleteOverviewScanWithError(ScannerDevice* device, const QImage& image,
                                                                  const QString& error) {
  (void)device;
  (void)error;
  hideProgress();
  // A null image leaves the previous overview picture in place.
  if (!image.isNull()) {
    const QPixmap picture = ValueTransformers::CGImageRefToNSImageTransformer(image);
    // The picture is fitted to the label's current size, keeping its proportions.
    o_.mOverviewImage->setPixmap(
        picture.scaled(o_.mOverviewImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  updateControlTitles();
}

void AppController::scannerDeviceDidCompleteScanWithError(ScannerDevice* device, const QString& error) {
  // The description is taken now, while the device pointer is valid; the rest waits until every
  // queued page is written.
  const QString text = describe(device);
  pageWriter_->whenWritten([this, text, error] {
    // A page that could not be written is what ended the scan.
    const QString failure = pageWriter_->failure();
    // A write failure takes the place of the device's error, and an empty write failure leaves the
    // device's error as the one used.
    scanCompleted(text, failure.isEmpty() ? error : failure);
  });
}

void AppController::scanCompleted(const QString& device, const QString& error) {
  hideProgress();
  updateControlTitles();
  // Any error only logs and stops here: no session close, no upload and no browser.
  if (!error.isEmpty()) {
    zuvo::logInfo(QStringLiteral("scannerDevice: \n%1\ndidCompleteScanWithError: \n%2\n")
                      .arg(zuvo::loggableValue(device), zuvo::loggableValue(error)));
    return;
  }
  // A scan that produced no page, or hit an error after its last page, ends here without closing
  // the session.
  if (!readyToScan) return;
  // The session is closed before the files are handed on.
  closeSession();

  zuvo::scan::settleFirstPageName(pageWriter_->folder(), pageWriter_->documentName());
  // Only the exact string "true" takes the upload road; any other value opens the browser.
  if (GlobalData::sharedGlobalData().scan_flag == QStringLiteral("true")) quickRoad();
  else browserRoad();
}

void AppController::quickRoad() { upload_->start(); }

void AppController::browserRoad() {
  // The shared pointer is kept in browserWindowControllers below; otherwise the browser would be
  // destroyed when this method returns.
  auto browser = std::make_shared<AAPLBrowserWindowController>(
      QUrl::fromLocalFile(GlobalData::sharedGlobalData().getScanDocumentPath()));
  QWidget* w = browser->window();
  // With no browser window, the scanner window stays open.
  if (!w) return;
  // Shown before the scanner window closes, so that the program never runs out of windows.
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (const QScreen* screen = w->screen()) w->move(screen->availableGeometry().center() - w->rect().center());
  browser->showWindow();
  browserWindowControllers.insert(browser);
  // If the filter is still installed, this close runs scannerWindowWillClose through eventFilter.
  if (o_.mWindow) o_.mWindow->close();
}

void AppController::updateControlTitles() {
  ScannerDevice* scanner = selectedScanner();
  const std::optional<zuvo::scan::FunctionalUnit> unit =
      scanner && scanner->hasOpenSession() ? scanner->selectedFunctionalUnit() : std::nullopt;
  o_.butOpen->setText(ValueTransformers::OpenControlTitle(scanner ? QVariant(scanner->hasOpenSession()) : QVariant()));
  o_.butOverview->setText(
      ValueTransformers::OverviewControlTitle(unit ? QVariant(unit->overviewScanInProgress) : QVariant()));
  o_.butScan->setText(ValueTransformers::ScanControlTitle(unit ? QVariant(unit->scanInProgress) : QVariant()));
}

/*
 * Downloads every URL of the list into the editor's temporary folder, moves the window's progress
 * bar as each file is stored, and hands the stored files to the word processor for printing once
 * their count equals the list's size; then the window closes. The window is built on the first
 * call to window(), and building it starts all downloads, so setUrlArray must come before that
 * call. Each download callback holds the controller through shared_from_this. reservedNames_ holds
 * every name handed to a download, so two downloads of one list never get the same file.
 */
#include "editor/DocumentPrintController.h"

#include "common/Log.h"
#include "editor/GlobalData.h"
#include "platform/net/HttpClient.h"
#include "platform/desktop/WordProcessor.h"
#include "ui_DocumentPrintController.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace {

bool isDownloadableUrl(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Each file the print program could not print, with its reason: the program names them in
// lines "<file> was not printed: <reason>"; a failure that names none counts for every file.
QList<std::pair<QString, QString>> printFailures(const zuvo::wordprocessor::PrintOutcome& outcome) {
  QList<std::pair<QString, QString>> failures;
  for (const QString& file : outcome.files) {
    // For file "a.docx" the marker is "a.docx was not printed: "; the reason is the trimmed rest
    // of the first error line that holds it.
    const QString marker = file + QStringLiteral(" was not printed: ");
    for (const QString& line : outcome.errorLines)
      if (const qsizetype at = line.indexOf(marker); at >= 0) {
        failures.append({file, line.mid(at + marker.size()).trimmed()});
        break;
      }
  }
  // Used only when no line names a file and the exit code is not zero: every file then gets the
  // last error line, or "the print program ended with 3" for exit code 3 with no error lines. Exit
  // code zero with no named file gives an empty list.
  if (failures.isEmpty() && outcome.exitCode != 0) {
    const QString reason = outcome.errorLines.isEmpty()
                               ? QStringLiteral("the print program ended with %1").arg(outcome.exitCode)
                               : outcome.errorLines.last().trimmed();
    for (const QString& file : outcome.files) failures.append({file, reason});
  }
  return failures;
}

// Passed to printFiles as its completion callback; it uses no controller state, so it may run
// after the window has closed.
void logPrintFailures(const zuvo::wordprocessor::PrintOutcome& outcome) {
  for (const auto& [file, reason] : printFailures(outcome))
    zuvo::logError(QStringLiteral("%1 : Printing failed, %2").arg(file, zuvo::loggableValue(reason)));
}

}  // namespace

std::shared_ptr<DocumentPrintController> DocumentPrintController::create() {
  // make_shared cannot reach the private constructor. The controller must be owned by a shared_ptr
  // from the start, because startDownload calls shared_from_this.
  return std::shared_ptr<DocumentPrintController>(new DocumentPrintController());
}

DocumentPrintController::~DocumentPrintController() = default;

// Null or invalid clears the list. A QVariantList or QStringList becomes the list itself, and any
// other value becomes a list of one. Only QString elements are later read as URLs.
void DocumentPrintController::setUrlArray(const QVariant& fileList) {
  if (!fileList.isValid() || fileList.isNull())
    urlArray_.clear();
  else if (fileList.metaType().id() == QMetaType::QVariantList ||
           fileList.metaType().id() == QMetaType::QStringList)
    urlArray_ = fileList.toList();
  else
    urlArray_ = QVariantList{fileList};
}

QWidget* DocumentPrintController::window() {
  // The window and its form are made once, so windowDidLoad, and with it every download, runs once
  // per controller.
  if (!window_) {
    window_ = std::make_unique<QWidget>();
    ui_ = std::make_unique<Ui::DocumentPrintController>();
    ui_->setupUi(window_.get());
    windowDidLoad();
  }
  return window_.get();
}

QProgressBar* DocumentPrintController::progressIndicator() const {
  return ui_ ? ui_->progressIndicator : nullptr;
}

void DocumentPrintController::showDownloadingWindow() {
  QWidget* w = window();
  w->setWindowTitle(QStringLiteral("Downloading..."));
  // The flags are set before show(): setWindowFlags on a visible widget would hide it again.
  w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
  w->show();
  w->raise();
  w->activateWindow();
  // Centred once shown, when the window's frame is known.
  if (QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
    // frameGeometry includes the title bar, so the whole frame is centred in the screen's
    // available area.
    QRect frame = w->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
  }
}

void DocumentPrintController::close() {
  // Closes a loaded window only; it never builds one.
  if (window_) window_->close();
}

void DocumentPrintController::windowDidLoad() {
  // A bar whose range is 0..0 is drawn as a busy indicator: an empty list keeps an empty bar.
  const int count = int(urlArray_.size());
  // With three URLs the range is 0..3 and each stored file moves the bar by one. An empty list
  // gives 0..1, which stays at 0.
  progressIndicator()->setRange(0, std::max(count, 1));
  progressIndicator()->setValue(0);
  // Emptied before any download begins, so the count taken in downloadStored starts from zero.
  urlArraytoPrint_.clear();
  for (const QVariant& element : std::as_const(urlArray_)) startDownload(element);
}

void DocumentPrintController::startDownload(const QVariant& element) {
  // A non-string element becomes an empty QUrl and takes the unsupported-URL path.
  const QUrl url = element.metaType().id() == QMetaType::QString ? QUrl(element.toString()) : QUrl();
  if (!isDownloadableUrl(url)) {
    // Reported like any failed download, after this turn, as a real one would be.
    QTimer::singleShot(0, [self = shared_from_this()] { self->downloadFailed(QStringLiteral("unsupported URL")); });
    return;
  }
  auto self = shared_from_this();
  // The first callback picks the file path once the response arrives; the second gets the outcome.
  // Both capture self, so a replaced controller lives until its last download ends.
  zuvo::http::SessionManager::manager()->downloadTask(
      url,
      [self, url](const zuvo::http::Response& response) {
        return self->destinationFor(response.suggestedFilename(), url);
      },
      [self](const zuvo::http::Result& result) {
        if (!result.ok()) {
          // An error reply's body is no document: it must not take a name in the folder.
          if (result.placed && QFile::remove(result.filePath))
            self->reservedNames_.remove(QFileInfo(result.filePath).fileName());
          self->downloadFailed(result.error.description);
        } else if (!result.placed) {
          self->downloadFailed(QStringLiteral("The document could not be stored."));
        } else {
          self->downloadStored(result.filePath);
        }
      });
}

QString DocumentPrintController::destinationFor(const QString& suggested, const QUrl& url) {
  const QString folder = GlobalData::sharedGlobalData().getTempDirectoryURL().toLocalFile();
  // Equal names in one list each get their own file; the reservation covers downloads whose
  // files are not placed yet.
  const QString name = uniqueFileName(storedFileName(suggested, url), [&](const QString& candidate) {
    // A candidate is taken when a pending download reserved it or a file of that name already
    // exists. Example: "a.pdf" is reserved, so the next download of "a.pdf" is stored as
    // "a-1.pdf".
    return reservedNames_.contains(candidate) || QFileInfo::exists(folder + QLatin1Char('/') + candidate);
  });
  // The reservation is kept after success, so later downloads of this list never reuse the name.
  reservedNames_.insert(name);
  return folder + QLatin1Char('/') + name;
}

void DocumentPrintController::downloadFailed(const QString& description) {
  zuvo::logSystem(QStringLiteral("Error while downloading document : %1").arg(description));
}

void DocumentPrintController::downloadStored(const QString& path) {
  urlArraytoPrint_.append(QUrl::fromLocalFile(path));
  // n is captured now, so each queued step shows the count as it was when its own file was stored.
  const qsizetype n = urlArraytoPrint_.size();
  QTimer::singleShot(0, [self = shared_from_this(), n] {
    if (QProgressBar* bar = self->progressIndicator()) bar->setValue(int(n));
    // Only the step whose n equals the list's size prints, for example the third of three; earlier
    // steps only move the bar. The files go to the printer in the order their downloads completed.
    if (n != self->urlArray_.size()) return;
    QStringList paths;
    for (const QUrl& u : std::as_const(self->urlArraytoPrint_)) paths << u.toLocalFile();
    zuvo::wordprocessor::printFiles(paths, logPrintFailures);
    self->close();
  });
}

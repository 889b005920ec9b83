#include "editor/ViewControllers/DocumentEditController.h"

#include "common/LetterState.h"
#include "common/Log.h"
#include "editor/DocumentChanges.h"
#include "editor/DocumentFolders.h"
#include "editor/DocumentToken.h"
#include "editor/GlobalData.h"
#include "platform/desktop/Alert.h"
#include "platform/office/OfficeLockFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

std::shared_ptr<DocumentEditController> DocumentEditController::create(DocumentRequest request,
                                                                       zuvo::folders::Registry& folders) {
  std::shared_ptr<DocumentEditController> c(new DocumentEditController(std::move(request), folders));
  c->uploader_.adopt(c);
  c->downloader_.adopt(c);
  c->watch_.adopt(c);
  return c;
}

DocumentEditController::DocumentEditController(DocumentRequest request, zuvo::folders::Registry& folders)
    : folders_(folders),
      downloader_(std::move(request), folders, [this](const std::shared_ptr<DocInfo>& info) { downloadDidFinish(info); }),
      watch_(folders, uploader_, [this] { downloader_.closeWindow(); }, [this] { cancel(); }) {}

// Stops nothing: while a watcher runs with its handler attached, the handler holds the
// controller, so the controller cannot be destroyed before the watcher is stopped.
DocumentEditController::~DocumentEditController() = default;

void DocumentEditController::downloadDidFinish(const std::shared_ptr<DocInfo>& info) {
  zuvo::logInfo(QStringLiteral("%1 : Downloading document completed").arg(info->fileName));
  // Asked for again while this run has it open: the download kept the file in place, and the
  // open letter is only brought to the front. It is not filled again (the user may be typing
  // in it, and its tags are gone or the user's own) and gets no second watcher, record or
  // insertion window: each save would go up twice.
  const bool first = folders_.openOnce(info->token, [weak = weak_from_this(), info] {
    const auto self = weak.lock();
    if (!self || self->isCancelled()) return false;
    self->showAgain(info);
    return true;
  });
  if (!first) {
    folders_.releaseFolder(info->token);
    return;
  }
  downloader_.openWordDocument(info);

  const QFileInfo file(info->destinationFilePath);
  // The copy as downloaded and filled in, to the nanosecond: any later save of the file is
  // the user's, however soon it comes; the editor's own filling is not one.
  const std::optional<std::chrono::nanoseconds> asOpened = zuvo::changes::modificationTime(info->destinationFilePath);
  watch_.flowFor(info).opened(asOpened);
  if (asOpened) DocumentUploader::recordServerCopy(info, *asOpened);
  std::optional<QString> notRecorded;
  if (file.exists()) {
    uploader_.rowToRecord(formatModifiedDate(file.lastModified()));
    if (!uploader_.recordDocument(info, &notRecorded)) notRecorded = notRecorded.value_or(QString());
  }

  // A later run goes on uploading the letter's saves if this one is stopped while it is open.
  QString why;
  if (!zuvo::folders::keepUploadUrl(info->token, info->uploadURL, &why))
    zuvo::logError(QStringLiteral("%1 : %2").arg(info->fileName, why));
  if (!watch_.startWatching(info)) return;
  // Watched whatever the database said; the user hears of a failed record once.
  if (notRecorded)
    zuvo::showAlertLater(QStringLiteral("Error"),
                         QStringLiteral("%1 could not be recorded in the editor's database (%2). It is still "
                                        "watched and backed up when it is closed.")
                             .arg(info->fileName, *notRecorded),
                         {QStringLiteral("Ok")});
}

namespace {

// The letter of a token folder: the file its state record names; without one, the folder's
// first file of the token's name that is not the word processor's (hidden ones are its own or
// a download's). A copy saved beside it in another format has the same token. Empty when
// there is none.
QString letterInFolder(const QString& token, const QString& folder) {
  const auto record = zuvo::letters::readRecord(GlobalData::sharedGlobalData().getEditorDataPath(), token);
  if (record && !record->name.isEmpty() && QFileInfo(folder + QLatin1Char('/') + record->name).isFile())
    return record->name;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    const DocumentName n = documentNameForUrl(QUrl::fromLocalFile(folder + QLatin1Char('/') + name));
    if (!zuvo::officelocks::isWordProcessorFileName(name) && n.ok() && n.token == token) return name;
  }
  return QString();
}

}  // namespace

bool DocumentEditController::watchAgain(const QString& token, const QString& folder,
                                        zuvo::folders::Registry& folders) {
  const QString fileName = letterInFolder(token, folder);
  const QString uploadUrl = zuvo::folders::keptUploadUrl(token);
  QString why;
  const auto dates = DocumentUploader::storedDates(token, &why);
  const std::optional<std::chrono::nanoseconds> found =
      zuvo::changes::modificationTime(folder + QLatin1Char('/') + fileName, &why);
  if (fileName.isEmpty() || uploadUrl.isEmpty() || !dates || dates->empty() || !found) {
    zuvo::logInfo(QStringLiteral("%1 : Left over from an earlier run and still open, backed up once it is closed")
                      .arg(token));
    return false;
  }
  DocumentRequest request;
  request.upload_url = uploadUrl;
  request.is_new_doc = QStringLiteral("1");
  auto self = create(request, folders);
  const auto info = DocumentDownloader::docInfo(request, nullptr, fileName, token, folder);
  // A save the server never accepted is in the file when it is newer than every stored date.
  bool unsent = false;
  for (const QDateTime& stored : *dates) unsent = unsent || zuvo::changes::isModifiedSince(*found, stored);
  self->watch_.flowFor(info).watchedAgain(found, unsent);
  if (!self->watch_.startWatching(info)) return false;
  zuvo::logInfo(QStringLiteral("%1 : Open from an earlier run, watched again").arg(fileName));
  folders.adoptFolder(token, folder, [self, info](std::function<void()> stopped) {
    self->watch_.flowFor(info).stopWhenIdle(std::move(stopped));
  });
  return true;
}

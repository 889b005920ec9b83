/*
 * Handles one letter request. start() runs main on a detached thread that holds the downloader.
 * downloadWordDocument checks that the word processor is installed and that the server is
 * reachable. A request whose is_new_doc is "0" first fetches and parses its placeholder list, and
 * the end of that parse starts the document download; any other request downloads at once. The
 * download first claims the token folder from the Registry on the main thread. It then writes to a
 * part file, which is renamed to the document's name without replacing a file already there. Every
 * failure after the claim releases the folder's use. On success, downloaded_ gets the DocInfo that
 * openWordDocument uses to open the letter, fill its placeholders and, for a template, show the
 * placeholder window.
 */
#include "editor/ViewControllers/DocumentDownloader.h"

#include "Deployment.h"
#include "common/AAPLFileTreeWatcherThread.h"
#include "common/LetterState.h"
#include "common/Log.h"
#include "common/Reachability.h"
#include "editor/DocumentFolders.h"
#include "editor/DocumentToken.h"
#include "editor/GlobalData.h"
#include "editor/PlaceHolderWindowController.h"
#include "editor/WordScripts.h"
#include "editor/XmlEvents.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/WordProcessor.h"
#include "platform/fs/Files.h"
#include "platform/net/HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QWidget>

#include <cerrno>
#include <pthread.h>
#include <thread>

namespace {

// Stands for "&" during the parse: not ASCII, so it never occurs in a list that decodes.
constexpr char16_t kAmpersandMarker = u'\uE000';

// Far above any real list (a few hundred short values); a longer one is refused unread, so
// its parse never holds the document's start for long.
constexpr qint64 kMaxPlaceholderList = 4 * 1024 * 1024;

// The prefix of every download failure that is logged.
QString downloadError(const QString& reason) {
  return QStringLiteral("Error while downloading document : %1").arg(reason);
}

// Moves the received file into place unless a file of that name is there already, which
// then stays. False when neither happened.
bool placeWithoutReplacing(const QString& from, const QString& to, QString* error) {
  int err = 0;
  if (zuvo::files::renameNoReplace(from, to, nullptr, &err)) return true;
  // The part file is removed whether the rename failed or found the name taken.
  QFile::remove(from);
  if (err == EEXIST) return true;
  *error = zuvo::files::errnoText(err);
  return false;
}

}  // namespace

// folders_ is a reference, so the Registry must outlive the downloader.
DocumentDownloader::DocumentDownloader(DocumentRequest request, zuvo::folders::Registry& folders,
                                       Downloaded downloaded)
    : request_(std::move(request)), folders_(folders), downloaded_(std::move(downloaded)) {}

DocumentDownloader::~DocumentDownloader() = default;

// Absent upload_url and xml_path become empty strings. destinationFilePath is the folder plus the
// file name, for example "<documents>/abc/letter.docx".
std::shared_ptr<DocInfo> DocumentDownloader::docInfo(const DocumentRequest& request,
                                                     std::shared_ptr<PlaceholderDictionary> placeholders,
                                                     const QString& fileName, const QString& token,
                                                     const QString& folder) {
  auto info = std::make_shared<DocInfo>();
  info->is_new_doc = request.is_new_doc;
  info->uploadURL = request.upload_url.value_or(QString());
  info->placeHolderDic = std::move(placeholders);
  info->is_template_doc = request.is_template_doc;
  info->xml_path = request.xml_path.value_or(QString());
  info->fileName = fileName;
  info->token = token;
  info->destinationFolderPath = folder;
  info->destinationFilePath = folder + QLatin1Char('/') + fileName;
  return info;
}

void DocumentDownloader::start() {
  // The running thread holds the controller; the dispatch keeps no reference.
  std::thread([self = self()]() mutable {
    // The thread's name is twelve characters, within the 15 that Linux allows.
    pthread_setname_np(pthread_self(), "DocumentEdit");
    self->main();
    // Drops the thread's hold as soon as main returns, rather than when the lambda is destroyed.
    self.reset();
  }).detach();
}

void DocumentDownloader::downloadWordDocument() {
  // Each check shows its alert later and stops before anything is fetched.
  if (!wordApplicationInstalled()) {
    zuvo::showAlertLater(QStringLiteral("Microsoft Word application not found"),
                         QStringLiteral("Install Microsoft Word 2016 or later for Editing Letters."),
                         {QStringLiteral("Ok")});
    return;
  }
  if (!zuvo::reachability::isHostReachable(QString::fromUtf8(zuvo::deployment::kReachabilityHost))) {
    zuvo::showAlertLater(QString(), QStringLiteral("The internet connection appears to be offline."),
                         {QStringLiteral("Ok")});
    return;
  }
  zuvo::postUserNotification(QStringLiteral("Downloading..."), QStringLiteral("Downloading document..."));
  // Only the exact text "0" takes the placeholder route; any other value, empty included,
  // downloads directly.
  if (request_.is_new_doc == QLatin1String("0"))
    getPlaceholderDatawithURL(request_.placeholder_url.value_or(QString()));
  else
    downloadDocumentAtUrl(request_.download_url.value_or(QString()));
}

bool DocumentDownloader::wordApplicationInstalled() {
  if (zuvo::wordprocessor::isInstalled()) return true;
  zuvo::logInfo(QStringLiteral("Word application not found"));
  return false;
}

bool DocumentDownloader::getPlaceholderDatawithURL(const QString& url) {
  // Blocks the calling thread up to the time-out and caps the body at kMaxPlaceholderList. After a
  // failure no document download follows.
  const zuvo::http::Result fetched = zuvo::http::syncGet(QUrl(url), zuvo::http::defaultTimeout(), kMaxPlaceholderList);
  if (!fetched.ok() || !parsePlaceholderList(fetched.body)) {
    zuvo::showAlertLater(QStringLiteral("Error"), QStringLiteral("Placeholder data parsing failed."),
                    {QStringLiteral("Ok")});
    return false;
  }
  return true;
}

bool DocumentDownloader::parsePlaceholderList(const QByteArray& body) {
  // A body over 4 MiB, or with any byte above 127, is refused before parsing.
  if (body.size() > kMaxPlaceholderList) return false;
  for (const char c : body)
    if (static_cast<unsigned char>(c) > 127) return false;
  QString text = QString::fromLatin1(body);
  text.replace(QLatin1Char('&'), QChar(kAmpersandMarker));

  // Each parse gets a new dictionary; the DocInfo made later shares this pointer.
  placeHolderDic = std::make_shared<PlaceholderDictionary>();
  currentPlaceHolderElement = QString();
  const XmlEvents events{
      [this](const QString& name) { parserDidStartElement(name); },
      [this](const QString& piece) { parserFoundCharacters(piece); },
      [this](const QString& name) { parserDidEndElement(name); },
      [this] { parserDidEndDocument(); },
      [this](const QString& error) { parserParseErrorOccurred(error); },
  };
  return parseXml(text.toUtf8(), events);
}

void DocumentDownloader::parserDidStartElement(const QString& elementName) {
  // Every started element gets a key with an empty value, so an element with no text still has an
  // entry and is filled with nothing.
  currentPlaceHolderElement = elementName;
  placeHolderDic->insert(elementName, QString());
}

void DocumentDownloader::parserFoundCharacters(const QString& piece) {
  QString value = piece;
  value.replace(QChar(kAmpersandMarker), QLatin1Char('&'));
  value.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  value.replace(QLatin1String("&apos;"), QLatin1String("'"));
  // Pieces are not joined: the last one of an element stands.
  placeHolderDic->insert(currentPlaceHolderElement, value);
}

void DocumentDownloader::parserDidEndElement(const QString&) {}

// The document is downloaded only after the whole list has been read.
void DocumentDownloader::parserDidEndDocument() { downloadDocumentAtUrl(request_.download_url.value_or(QString())); }

// Parse errors are not handled here; a failed parse returns false, and getPlaceholderDatawithURL
// shows the alert.
void DocumentDownloader::parserParseErrorOccurred(const QString&) {}

void DocumentDownloader::downloadDocumentAtUrl(const QString& urlText) {
  const QUrl url(urlText);
  const DocumentName name = documentNameForUrl(url);
  // A URL without a usable token or file name is only logged; no folder is claimed.
  if (!name.ok()) {
    zuvo::logError(downloadError(name.error));
    return;
  }
  // The download folder's path ends with "/", so the token becomes a subfolder, for example
  // "<documents>/abc123".
  const QString folder = GlobalData::sharedGlobalData().getDocumentDownloadURL().toLocalFile() + name.token;
  const QString finalPath = folder + QLatin1Char('/') + name.fileName;
  // The body goes to a name of its own and reaches the document's name only on success, so a
  // failed download never leaves an error page where the document is expected.
  const QString partPath =
      folder + QLatin1Char('/') + QLatin1String(zuvo::letters::kDownloadPartPrefix) +
      QUuid::createUuid().toString(QUuid::WithoutBraces);

  // A folder of this token left over by an earlier run is backed up first: a letter opened
  // anew is the server's copy, never a stale one kept from before. One open in this run stays.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self = self(), url, name, folder, finalPath, partPath] {
        // Runs on the main thread through the queued call, because the Registry may be used there
        // only.
        self->folders_.useFolder(name.token, folder, [self, url, name, folder, finalPath, partPath](bool usable) {
          if (!usable) {
            // The use that useFolder took is released even though the folder was not usable; the
            // Registry has already told the user.
            self->folders_.releaseFolder(name.token);
            zuvo::logError(downloadError(QStringLiteral("a left-over copy of the letter stays in %1").arg(folder)));
            return;
          }
          self->startDownload(url, name.token, name.fileName, folder, finalPath, partPath);
        });
      },
      Qt::QueuedConnection);
}

void DocumentDownloader::startDownload(const QUrl& url, const QString& token, const QString& fileName,
                                       const QString& folder, const QString& finalPath, const QString& partPath) {
  // Shared by both callbacks: the destination callback sets it, and the completion callback reads
  // it.
  auto folderReady = std::make_shared<bool>(false);
  zuvo::http::SessionManager::manager()->downloadTask(
      url,
      [folder, partPath, folderReady](const zuvo::http::Response&) -> QString {
        // An earlier copy of this document may be watched: these are the editor's own changes.
        AAPLFileTreeWatcherThread::noteOwnChange(folder);
        // The letter's folder is as private as the documents folder.
        QString why;
        // Returning an empty path refuses the destination, so no body is stored.
        if (!zuvo::files::makeOwnerOnlyFolder(folder, &why)) {
          zuvo::logError(QStringLiteral("Error creating Download Directory: %1").arg(why));
          return QString();
        }
        *folderReady = QFileInfo(folder).isDir();
        return *folderReady ? partPath : QString();
      },
      [self = self(), token, fileName, folder, finalPath, partPath, folderReady](const zuvo::http::Result& result) {
        // Marked again because the removal or rename below changes the watched folder.
        AAPLFileTreeWatcherThread::noteOwnChange(folder);
        if (!result.ok()) {
          if (result.placed) QFile::remove(partPath);
          // Each failure below removes the part file and releases the folder's use. Success keeps
          // the use.
          self->folders_.releaseFolder(token);
          zuvo::logError(downloadError(result.error.description));
          return;
        }
        // folderReady stays false when the destination callback refused a path.
        if (!*folderReady || !result.placed) {
          QFile::remove(partPath);
          self->folders_.releaseFolder(token);
          zuvo::logError(downloadError(QStringLiteral("the document could not be stored in %1").arg(folder)));
          return;
        }
        QString error;
        if (!placeWithoutReplacing(partPath, finalPath, &error)) {
          self->folders_.releaseFolder(token);
          zuvo::logError(downloadError(error));
          return;
        }
        // The placeholder dictionary is whatever the list parse left, if one ran.
        self->downloaded_(docInfo(self->request_, self->placeHolderDic, fileName, token, folder));
      });
}

void DocumentDownloader::openWordDocument(const std::shared_ptr<DocInfo>& info) {
  try {
    zuvo::logInfo(QStringLiteral("%1 : Opening document for editing").arg(info->fileName));
    // The document is opened before any script runs, because the scripts act on the open letter.
    zuvo::wordprocessor::openFile(info->destinationFilePath);

    // Filled only for requests whose is_new_doc is "0", the same test that chose the placeholder
    // route.
    if (info->is_new_doc == QLatin1String("0")) {
      zuvo::logInfo(QStringLiteral("%1 : Replacing placeholders started").arg(info->fileName));
      if (info->placeHolderDic) fillPlaceholders(info);
      zuvo::logInfo(QStringLiteral("%1 : Replacing placeholders completed").arg(info->fileName));
    }

    if (info->is_template_doc) {
      // A new controller replaces any earlier one of this downloader. Asking for its window
      // fetches the template's list synchronously.
      placeHolderWindowController = std::make_shared<PlaceHolderWindowController>();
      placeHolderWindowController->setDocInfo(info);
      QWidget* window = placeHolderWindowController->window();
      window->setWindowTitle(QStringLiteral("Placeholder"));
      // No zoom button; floats above the word processor.
      window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
      window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
      showPlaceholderWindow();
    }
  } catch (const std::exception& e) {
    zuvo::logError(QStringLiteral("%1 : Could not open the document, Error : %2")
                       .arg(info->fileName, QString::fromLocal8Bit(e.what())));
  }
}

void DocumentDownloader::fillPlaceholders(const std::shared_ptr<DocInfo>& info) {
  const QString& path = info->destinationFilePath;
  QStringList unfilled, reasons;
  // For each placeholder, the steps from placeholderScripts run in order and stop at the first one
  // refused.
  for (auto it = info->placeHolderDic->cbegin(); it != info->placeHolderDic->cend(); ++it) {
    const QString tag = zuvo::scripts::tagFor(it.key());
    QString why;
    bool ok = true;
    try {
      const QStringList scripts = zuvo::scripts::placeholderScripts(path, tag, it.value());
      qsizetype done = 0;
      while (done < scripts.size() && zuvo::wordprocessor::runScript(scripts[done], &why)) ++done;
      // With two steps where the second is refused, done is 1: ok is false and the tag-restoring
      // script runs. With done at 0 nothing was changed, so nothing is put back.
      ok = done == scripts.size();
      // A refused second step leaves the tag's sentinel in the letter: the tag goes back, so
      // the letter never keeps characters its reader cannot see.
      QString restoreWhy;
      if (!ok && done > 0 &&
          !zuvo::wordprocessor::runScript(zuvo::scripts::tagRestoringScript(path, tag), &restoreWhy))
        zuvo::logError(QStringLiteral("%1 : %2 could not be put back : %3").arg(info->fileName, tag, restoreWhy));
    } catch (const std::exception& e) {
      // A thrown step counts as not filled, with the exception's text as its reason.
      ok = false;
      why = QString::fromLocal8Bit(e.what());
    }
    if (ok) continue;
    zuvo::logError(QStringLiteral("%1 : Error occurred while replacing placeholders").arg(info->fileName));
    zuvo::logError(QStringLiteral("%1 : %2 : %3").arg(info->fileName, tag, why));
    unfilled << tag;
    // Each distinct reason is listed once, however many tags it affected.
    if (!reasons.contains(why)) reasons << why;
  }
  if (unfilled.isEmpty()) return;
  // Once per letter, so that nobody sends it with a tag in it.
  unfilled.sort();
  zuvo::showAlertLater(QStringLiteral("Some placeholders of %1 could not be filled.").arg(info->fileName),
                       QStringLiteral("Not filled: %1. Reason: %2. Fill them in by hand before the letter is sent.")
                           .arg(unfilled.join(QStringLiteral(", ")), reasons.join(QStringLiteral("; "))),
                       {QStringLiteral("Ok")});
}

void DocumentDownloader::showPlaceholderWindow() {
  // Shows, raises and activates the window, loading it first on the first call.
  QWidget* window = placeHolderWindowController->window();
  window->show();
  window->raise();
  window->activateWindow();
}

void DocumentDownloader::closeWindow() {
  // Does nothing when this downloader opened no template.
  if (placeHolderWindowController) placeHolderWindowController->close();
}

void DocumentDownloader::showAgain(const std::shared_ptr<DocInfo>& info) {
  zuvo::logInfo(QStringLiteral("%1 : Asked for again while open, kept as it is and brought to the front")
                    .arg(info->fileName));
  // Opening the same path again brings the open letter to the front; the placeholder window
  // reappears only for a template.
  zuvo::wordprocessor::openFile(info->destinationFilePath);
  if (placeHolderWindowController) showPlaceholderWindow();
}

// Carries one document from the notification to its end, through three parts: the download
// (DocumentDownloader: checks, placeholder list, download, opening and filling), the watch
// (DocumentWatch: the folder's watcher, LibreOffice's lock, the document's flow) and the
// upload (DocumentUploader: settled saves sent, status reports, records). The controller
// forwards its operations to them and joins them once the letter is downloaded.
//
// Lifetime: no list of controllers exists. The controller is held by shared ownership,
// first by its running thread, then by its download's completion, then by its folder
// watcher's handler; it is released when the watcher is stopped.
#pragma once

#include "editor/DocInfo.h"
#include "editor/DocumentFlow.h"
#include "editor/ViewControllers/DocumentDownloader.h"
#include "editor/ViewControllers/DocumentUploader.h"
#include "editor/ViewControllers/DocumentWatch.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace zuvo::folders {
class Registry;
}

class DocumentEditController : public std::enable_shared_from_this<DocumentEditController> {
 public:
  // The controller of one request; `folders` is the application's, which outlives it.
  static std::shared_ptr<DocumentEditController> create(DocumentRequest request, zuvo::folders::Registry& folders);
  ~DocumentEditController();

  const DocumentRequest& request() const { return downloader_.request(); }

  // The download's thread.
  void start() { downloader_.start(); }
  // Marks the controller cancelled: its letter is no longer watched (nothing polls it).
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

  // Download and placeholder list (DocumentDownloader).
  void downloadWordDocument() { downloader_.downloadWordDocument(); }
  bool parsePlaceholderList(const QByteArray& body) { return downloader_.parsePlaceholderList(body); }

  // The letter is in its folder (main thread): opened once, filled, recorded, then watched.
  void downloadDidFinish(const std::shared_ptr<DocInfo>& info);
  void showAgain(const std::shared_ptr<DocInfo>& info) { downloader_.showAgain(info); }

  // At start: watches a letter an earlier run opened and the word processor still has open,
  // as if this run had opened it. False when its record cannot be rebuilt.
  static bool watchAgain(const QString& token, const QString& folder, zuvo::folders::Registry& folders);

  // The plug-in is being removed: every watched letter sends the save the server does not
  // have yet (see DocumentFlow::finish); `done` runs on the main thread once all have.
  static void finishAll(std::function<void()> done) { DocumentWatch::finishAll(std::move(done)); }

  // Change watching and close with backup (DocumentWatch, main thread).
  void receivedNotification(const std::shared_ptr<DocInfo>& info) { watch_.receivedNotification(info); }
  void stopWatchingFolder() { watch_.stopWatchingFolder(); }

  // The dates of status reports (DocumentUploader): "yyyy-MM-dd HH:mm:ss" in the user's time zone (Gregorian, ASCII digits).
  static QString formatModifiedDate(const QDateTime& date) { return DocumentUploader::formatModifiedDate(date); }
  static QDateTime parseModifiedDate(const QString& text) { return DocumentUploader::parseModifiedDate(text); }

 private:
  friend class DocumentEditControllerTestPeer;
  DocumentEditController(DocumentRequest request, zuvo::folders::Registry& folders);

  zuvo::folders::Registry& folders_;
  DocumentUploader uploader_;
  DocumentDownloader downloader_;
  DocumentWatch watch_;
  std::atomic<bool> cancelled_{false};
};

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
  void main() { downloader_.main(); }
  // Marks the controller cancelled: its letter is no longer watched (nothing polls it).
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isFinished() const { return downloader_.isFinished(); }

  // Download and placeholder list (DocumentDownloader).
  void downloadWordDocument() { downloader_.downloadWordDocument(); }
  bool wordApplicationInstalled() { return downloader_.wordApplicationInstalled(); }
  bool getPlaceholderDatawithURL(const QString& url) { return downloader_.getPlaceholderDatawithURL(url); }
  void downloadDocumentAtUrl(const QString& url) { downloader_.downloadDocumentAtUrl(url); }
  bool parsePlaceholderList(const QByteArray& body) { return downloader_.parsePlaceholderList(body); }
  void parserDidStartElement(const QString& elementName) { downloader_.parserDidStartElement(elementName); }
  void parserFoundCharacters(const QString& piece) { downloader_.parserFoundCharacters(piece); }
  void parserDidEndElement(const QString& elementName) { downloader_.parserDidEndElement(elementName); }
  void parserDidEndDocument() { downloader_.parserDidEndDocument(); }
  void parserParseErrorOccurred(const QString& error) { downloader_.parserParseErrorOccurred(error); }

  // The letter is in its folder (main thread): opened once, filled, recorded, then watched.
  void downloadDidFinish(const std::shared_ptr<DocInfo>& info);
  void openWordDocument(const std::shared_ptr<DocInfo>& info) { downloader_.openWordDocument(info); }
  void fillPlaceholders(const std::shared_ptr<DocInfo>& info) { downloader_.fillPlaceholders(info); }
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
  // Moves a folder aside, never replacing what is there; false (logged) when it stays.
  static bool moveFilefrom(const QString& from, const QString& to);

  // Upload and status reports (DocumentUploader, main thread).
  void uploadWordDocument(const std::shared_ptr<DocInfo>& info,
                          std::function<void(const zuvo::flow::SendResult&)> done) {
    uploader_.uploadWordDocument(info, std::move(done));
  }
  using StatusCallback = DocumentUploader::StatusCallback;
  void sendMessagetoServer(const std::shared_ptr<DocInfo>& info, const QString& status, StatusCallback callback) {
    uploader_.sendMessagetoServer(info, status, std::move(callback));
  }
  // "yyyy-MM-dd HH:mm:ss" in the user's time zone (Gregorian, ASCII digits).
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

// The first steps of a letter, from the notification to the letter open and filled in the
// word processor: the checks, the placeholder list, the download into the letter's folder
// (the one place a DocInfo is made), the opening, the filling and the insertion window. Its
// own thread runs the steps up to the download's start; the rest runs on the main thread.
#pragma once

#include "editor/DocInfo.h"
#include "editor/ViewControllers/SharedPart.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class PlaceHolderWindowController;
namespace zuvo::folders {
class Registry;
}

class DocumentDownloader : public SharedPart<DocumentDownloader> {
 public:
  // `downloaded` runs on the main thread with the letter in its folder.
  using Downloaded = std::function<void(const std::shared_ptr<DocInfo>& info)>;
  DocumentDownloader(DocumentRequest request, zuvo::folders::Registry& folders, Downloaded downloaded);
  ~DocumentDownloader();

  const DocumentRequest& request() const { return request_; }
  // The record of the letter `fileName` in its token folder, as `request` asks for it.
  static std::shared_ptr<DocInfo> docInfo(const DocumentRequest& request,
                                          std::shared_ptr<PlaceholderDictionary> placeholders,
                                          const QString& fileName, const QString& token, const QString& folder);

  // Begins a new thread that runs main(); the thread holds the controller while it runs.
  void start();
  void main() { downloadWordDocument(); }  // the thread's body

  void downloadWordDocument();
  bool wordApplicationInstalled();
  bool getPlaceholderDatawithURL(const QString& url);
  void downloadDocumentAtUrl(const QString& url);
  // The list reader: the body as 7-bit ASCII, bare "&" allowed, parsed with the callbacks
  // below (the end of the document starts the download). False when it does not parse.
  bool parsePlaceholderList(const QByteArray& body);
  void parserDidStartElement(const QString& elementName);
  void parserFoundCharacters(const QString& piece);
  void parserDidEndElement(const QString& elementName);
  void parserDidEndDocument();
  void parserParseErrorOccurred(const QString& error);

  // Opens the letter, fills its placeholders and, for a template, shows the insertion window.
  void openWordDocument(const std::shared_ptr<DocInfo>& info);
  // Fills every placeholder of the list; a letter left with tags in it is named to the user once.
  void fillPlaceholders(const std::shared_ptr<DocInfo>& info);
  // Asked for again while open: brings the letter (and its insertion window) to the front.
  void showAgain(const std::shared_ptr<DocInfo>& info);
  void closeWindow();

 private:
  friend class DocumentEditControllerTestPeer;
  void startDownload(const QUrl& url, const QString& token, const QString& fileName, const QString& folder,
                     const QString& finalPath, const QString& partPath);
  void showPlaceholderWindow();

  const DocumentRequest request_;
  zuvo::folders::Registry& folders_;
  Downloaded downloaded_;
  std::shared_ptr<PlaceholderDictionary> placeHolderDic;
  QString currentPlaceHolderElement;
  std::shared_ptr<PlaceHolderWindowController> placeHolderWindowController;
};

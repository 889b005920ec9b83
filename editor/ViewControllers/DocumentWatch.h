// The watch of one open letter: its folder watcher, the polling of LibreOffice's lock while
// one holds the letter, and the letter's DocumentFlow with the services it decides through.
// Main thread.
#pragma once

#include "editor/DocInfo.h"
#include "editor/DocumentFlow.h"
#include "editor/ViewControllers/SharedPart.h"

#include <functional>
#include <memory>

class AAPLFileTreeWatcherThread;
class DocumentUploader;
namespace zuvo::folders {
class Registry;
}

class DocumentWatch : public SharedPart<DocumentWatch> {
 public:
  // `closeWindow` closes the letter's insertion window; `stopped` runs once the watch stops.
  DocumentWatch(zuvo::folders::Registry& folders, DocumentUploader& uploader, std::function<void()> closeWindow,
                std::function<void()> stopped);
  ~DocumentWatch();

  // The letter's decisions, made on the first use with the letter's services.
  zuvo::flow::DocumentFlow& flowFor(const std::shared_ptr<DocInfo>& info);
  // Starts the folder's watcher, whose handler holds the whole controller until it is
  // stopped. False (logged) when the folder cannot be watched.
  bool startWatching(const std::shared_ptr<DocInfo>& info);
  // A batch of changes in the letter's folder.
  void receivedNotification(const std::shared_ptr<DocInfo>& info);
  void stopWatchingFolder();

  // The plug-in is being removed: every watched letter sends the save the server does not
  // have yet (see DocumentFlow::finish); `done` runs on the main thread once all have.
  static void finishAll(std::function<void()> done);

 private:
  friend class DocumentEditControllerTestPeer;
  // While a running LibreOffice holds the letter's lock, looks again now and then: its end
  // (killed, crashed) brings no file event, and the lock it leaves behind no longer keeps the
  // letter open.
  void watchLocks(const std::shared_ptr<DocInfo>& info);
  void noteWatched();  // counted among the letters finishAll asks

  zuvo::folders::Registry& folders_;
  DocumentUploader& uploader_;
  std::function<void()> closeWindow_;
  std::function<void()> stopped_;
  std::shared_ptr<AAPLFileTreeWatcherThread> fileTreeWatcherThread;
  std::unique_ptr<zuvo::flow::DocumentFlow> flow_;
  bool lockCheckArmed_ = false;
};

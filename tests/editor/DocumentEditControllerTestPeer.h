// What the tests look at inside a document controller's parts, and the folder registry the
// tests' controllers share (the application owns one for the whole run; so does a test binary).
#pragma once

#include "editor/DocumentFolders.h"
#include "editor/ViewControllers/DocumentEditController.h"

#include <memory>

class AAPLFileTreeWatcherThread;
class PlaceHolderWindowController;

class DocumentEditControllerTestPeer {
 public:
  static std::shared_ptr<AAPLFileTreeWatcherThread>& watcher(DocumentEditController& c) {
    return c.watch_.fileTreeWatcherThread;
  }
  static const std::shared_ptr<PlaceholderDictionary>& placeholders(const DocumentEditController& c) {
    return c.downloader_.placeHolderDic;
  }
  static const std::shared_ptr<PlaceHolderWindowController>& window(const DocumentEditController& c) {
    return c.downloader_.placeHolderWindowController;
  }
  // An upload of the letter runs, its status report included.
  static bool uploading(const DocumentEditController& c) { return c.watch_.flow_ && c.watch_.flow_->uploading(); }
};

namespace zuvo::test {

// Main thread only, like the application's.
inline zuvo::folders::Registry& folderRegistry() {
  static zuvo::folders::Registry registry;
  return registry;
}

}  // namespace zuvo::test

// What the image collection's tests look at inside it: one peer, in the tests only.
#pragma once

#include "scanner/ImageBrowser/Model/AAPLImageCollection.h"

class ImageCollectionPeer {
 public:
  static bool isWatchingFolder(const AAPLImageCollection& c) { return c.watcher_ != nullptr; }
};

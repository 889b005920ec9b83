// What the scanner window's tests look at inside its classes: one peer, in the tests only.
#pragma once

#include "scanner/ScanDocWindowController.h"
#include "scanner/ScanPages.h"
#include "scanner/ViewControllers/AppController.h"

class ScannerWindowPeer {
 public:
  static AppController* appController(const ScanDocWindowController& window) { return window.controller_.get(); }
  // Where the pages of the running scan are written, and under which name.
  static const zuvo::scan::ScanPageWriter& pageWriter(const AppController& c) { return *c.pageWriter_; }
  static bool& readyToScan(AppController& c) { return c.readyToScan; }
  static std::set<std::shared_ptr<AAPLBrowserWindowController>>& browserWindowControllers(AppController& c) {
    return c.browserWindowControllers;
  }
};

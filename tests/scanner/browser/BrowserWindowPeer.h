// What the image browser's tests look at inside its window controller and its slides: one
// peer, in the tests only.
#pragma once

#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"
#include "scanner/ImageBrowser/Views/AAPLSlide.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

class BrowserWindowPeer {
 public:
  using Controller = AAPLBrowserWindowController;

  static AAPLImageCollection* imageCollection(const Controller& c) { return c.imageCollection_.get(); }
  static bool autoUpdateResponseSuspended(const Controller& c) { return c.autoUpdateResponseSuspended_; }
  static AAPLCollectionView* imageCollectionView(const Controller& c) { return c.imageCollectionView_; }
  static QLabel* statusTextField(const Controller& c) { return c.statusTextField_; }
  static QProgressBar* progressIndicator(const Controller& c) { return c.mProgressIndicator_; }
  static QLabel* uploadingStatus(const Controller& c) { return c.uploadingstatus_; }
  static QComboBox* layoutMenu(const Controller& c) { return c.window()->findChild<QComboBox*>("layoutMenu"); }
  static QCheckBox* groupByTagCheckBox(const Controller& c) {
    return c.window()->findChild<QCheckBox*>("groupByTagCheckBox");
  }
  // The window's button with this text; null when it has none.
  static QPushButton* button(const Controller& c, const QString& text) {
    for (QPushButton* b : c.window()->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  // The single-image window the slide opened, while it is open.
  static QWidget* imageWindow(const AAPLSlide& slide) { return slide.imageWindow_; }
};

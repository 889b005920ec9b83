// What the single-image window's tests look at inside the window and its edit panel: one
// peer, in the tests only.
#pragma once

#include "scanner/ImageWindow/ImageEditPanel.h"
#include "scanner/ImageWindow/ImageView.h"
#include "scanner/ImageWindow/ImageWindow.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QSpinBox>

class ImageWindowPeer {
 public:
  static ImageView* imageView(const ImageWindow& w) { return w.imageView_; }
  static QPushButton* butSave(const ImageWindow& w) { return w.butSave_; }
  static QButtonGroup* toolGroup(const ImageWindow& w) { return w.toolGroup_; }
  static QButtonGroup* zoomGroup(const ImageWindow& w) { return w.zoomGroup_; }
  // Null until a double-click opened it.
  static ImageEditPanel* editPanel(const ImageWindow& w) { return w.editPanel_; }
  static QSpinBox* brightness(const ImageEditPanel& p) { return p.brightness_; }
  static QSpinBox* rotation(const ImageEditPanel& p) { return p.rotation_; }
};

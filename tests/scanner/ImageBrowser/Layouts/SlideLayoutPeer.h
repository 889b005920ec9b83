// What the free layouts' tests look at inside them: one peer, in the tests only.
#pragma once

#include "scanner/ImageBrowser/Layouts/AAPLSlideLayout.h"

class SlideLayoutPeer {
 public:
  // The area the slides are placed in: the visible area less the inset.
  static QRectF box(const AAPLSlideLayout& l) { return l.box_; }
  static QPointF circleCenter(const AAPLCircularLayout& l) { return l.circleCenter_; }
  static double circleRadius(const AAPLCircularLayout& l) { return l.circleRadius_; }
  static QPointF loopCenter(const AAPLLoopLayout& l) { return l.loopCenter_; }
  static QSizeF loopSize(const AAPLLoopLayout& l) { return l.loopSize_; }
};

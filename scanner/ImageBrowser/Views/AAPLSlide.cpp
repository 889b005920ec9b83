/*
 * Implements the slide item and its border child. The slide paints the carrier picture, then the
 * file's letterboxed preview, its name, and its type and size, and repaints whenever the file
 * reports a new preview. Highlight and selection changes go through setNeedsDisplay, which
 * creates, recolours or deletes the border child from the colour SlideGeometry gives for that pair
 * of states. A double click opens the file's window through a replaceable opener, bringing back a
 * window the shared registry still holds for the same path instead of opening another. The context
 * menu is offered only under a slide table background and sets or clears that background from the
 * slide's file.
 */
#include "scanner/ImageBrowser/Views/AAPLSlide.h"

#include "scanner/ImageBrowser/Views/AAPLCollectionView.h"
#include "scanner/ImageBrowser/Views/AAPLSlideTableBackgroundView.h"
#include "scanner/ImageWindow/ImageWindow.h"

#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace {

QWidget* openSingleImageWindow(const QString& path) { return ImageWindow::openFile(path).data(); }

AAPLSlide::ImageWindowOpener& opener() {
  // A function-local static: every slide shares it, and setImageWindowOpener replaces it for all
  // of them at once.
  static AAPLSlide::ImageWindowOpener function = openSingleImageWindow;
  return function;
}

// Windows opened from any slide, by file, while they are open.
QHash<QString, QPointer<QWidget>>& openWindows() {
  // The QPointer entries turn null when a window is destroyed, so a closed window's entry stays in
  // the hash but no longer counts as open.
  static QHash<QString, QPointer<QWidget>> windows;
  return windows;
}

const QImage& carrierImage() {
  // Loaded once on first use; if the resource is missing the image is null and paint skips the
  // carrier.
  static const QImage image(QStringLiteral(":/scanner/SlideCarrier.png"));
  return image;
}

}  // namespace

AAPLSlideBorderView::AAPLSlideBorderView(const QRectF& frame, QGraphicsItem* parent)
    : QGraphicsItem(parent), size_(frame.size()) {
  setPos(frame.topLeft());
  // Takes no mouse buttons, so presses on the frame pass through to the items under it.
  setAcceptedMouseButtons(Qt::NoButton);
}

void AAPLSlideBorderView::setBorderColor(const std::optional<QColor>& colour) {
  // Compares the optionals: a switch between none and a colour, or between two colours, repaints;
  // an equal value does nothing.
  if (colour == borderColor_) return;
  borderColor_ = colour;
  update();
}

void AAPLSlideBorderView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (!borderColor_) return;
  namespace s = zuvo::slides;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(*borderColor_, s::kBorderWidth));
  painter->setBrush(Qt::NoBrush);
  // Drawn inside the frame, as a layer border is.
  const double half = s::kBorderWidth / 2;
  // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
  // the bounding rect; the radius shrinks by the same half so the outer edge keeps the full
  // radius.
  painter->drawRoundedRect(boundingRect().adjusted(half, half, -half, -half), s::kBorderCornerRadius - half,
                           s::kBorderCornerRadius - half);
}

void AAPLSlide::setImageWindowOpener(ImageWindowOpener function) {
  // An empty function puts back the default opener, so opener() is never left empty when
  // openImageFile calls it.
  opener() = function ? std::move(function) : openSingleImageWindow;
}

AAPLSlide::AAPLSlide(QGraphicsItem* parent) : QGraphicsObject(parent) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

AAPLSlide::~AAPLSlide() { QObject::disconnect(previewConnection_); }

void AAPLSlide::setNeedsDisplay() {
#ifdef ZUVO_TEST_HOOKS
  ++displayRequests_;
#endif
  // The border is brought in line with the new state before the slide itself repaints.
  updateBorderView();
  update();
}

void AAPLSlide::setHighlightState(int state) {
  if (state == highlightState_) return;
  highlightState_ = state;
  setNeedsDisplay();
}

void AAPLSlide::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setNeedsDisplay();
}

void AAPLSlide::setRepresentedObject(const ImageFileRef& file) {
  // Disconnects first, so the previous file's preview signal stops repainting this slide; a null
  // file only repaints and requests nothing.
  QObject::disconnect(previewConnection_);
  imageFile_ = file;
  update();
  if (!file) return;
  previewConnection_ = connect(file.get(), &AAPLImageFile::previewImageChanged, this, [this] { update(); });
  // Requested after connecting, so a preview delivered for this request still triggers the
  // repaint.
  file->requestPreviewImage();
}

AAPLSlideBorderView* AAPLSlide::borderView() const {
  // The border is found among the children by type rather than kept in a field, so deleting it in
  // updateBorderView leaves no stale pointer behind.
  for (QGraphicsItem* child : childItems())
    if (auto* border = dynamic_cast<AAPLSlideBorderView*>(child)) return border;
  return nullptr;
}

void AAPLSlide::updateBorderView() {
  const std::optional<QColor> colour = zuvo::slides::borderColor(highlightState_, selected_);
  AAPLSlideBorderView* border = borderView();
  if (colour) {
    if (!border) border = new AAPLSlideBorderView(zuvo::slides::borderFrame(boundingRect()), this);
    border->setBorderColor(colour);
  } else {
    // With no colour the child is deleted; this is a no-op when there is none.
    delete border;  // the next colour makes a new one
  }
}

QPainterPath AAPLSlide::slideShape() const { return zuvo::slides::slideShape(boundingRect()); }

QRectF AAPLSlide::boundingRect() const { return QRectF(0, 0, kSide, kSide); }

QRectF AAPLSlide::imageViewFrame() { return QRectF(22, 22, 206, 164); }
QRectF AAPLSlide::titleFrame() { return QRectF(22, 190, 206, 20); }
QRectF AAPLSlide::detailFrame() { return QRectF(22, 209, 206, 16); }

void AAPLSlide::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  namespace s = zuvo::slides;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!carrierImage().isNull()) painter->drawImage(boundingRect(), carrierImage());
  if (!imageFile_) return;
  const QImage preview = imageFile_->previewImage();
  const QRectF view = imageViewFrame();
  if (!preview.isNull()) {
    // The bands are filled first, then the preview is fitted into the view frame with its aspect
    // ratio kept, covering the rest of the frame.
    for (const QRectF& band : s::letterboxBands(view.size(), preview.size()))
      painter->fillRect(band.translated(view.topLeft()), s::bandColor());
    painter->drawImage(s::aspectFitRect(view, preview.size()), preview);
  }
  QFont font = painter->font();
  font.setPixelSize(13);
  painter->setFont(font);
  painter->setPen(QColor(40, 40, 40));
  const QRectF title = titleFrame();
  // Middle elision keeps both ends of a long name, including its extension.
  painter->drawText(title, Qt::AlignCenter, QFontMetricsF(font).elidedText(imageFile_->filename(), Qt::ElideMiddle, title.width()));
  if (!preview.isNull()) {  // the size is known once the preview has been read
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(QColor(100, 100, 100));
    const QString detail = imageFile_->localizedTypeDescription() + QStringLiteral(" · ") + imageFile_->dimensionsDescription();
    painter->drawText(detailFrame(), Qt::AlignCenter, QFontMetricsF(font).elidedText(detail, Qt::ElideRight, detailFrame().width()));
  }
}

void AAPLSlide::openImageFile() {
  if (!imageFile_ || imageFile_->url().isEmpty()) return;
  const QString path = imageFile_->path();
  // operator[] inserts an empty entry for a new path; it is filled with the new window, or removed
  // when the opener returns null, so a failed open leaves no entry.
  QPointer<QWidget>& open = openWindows()[path];
  if (open) {
    // Clears only the minimized bit, so other state flags such as maximized are kept.
    open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
    open->show();
    open->raise();
    open->activateWindow();
    imageWindow_ = open;
    return;
  }
  QWidget* window = opener()(path);
  if (!window) {
    openWindows().remove(path);
    return;
  }
  open = window;
  imageWindow_ = window;
}

AAPLCollectionView* AAPLSlide::collectionView() const {
  // The view is found as the parent of the slide's scene; with no scene, or a parent of another
  // type, the result is null and the background actions do nothing.
  return scene() ? qobject_cast<AAPLCollectionView*>(scene()->parent()) : nullptr;
}

AAPLSlideTableBackgroundView* AAPLSlide::slideTableBackgroundView() const {
  AAPLCollectionView* view = collectionView();
  return view ? view->backgroundView() : nullptr;
}

void AAPLSlide::setCollectionViewBackground() {
  AAPLSlideTableBackgroundView* background = slideTableBackgroundView();
  if (background && imageFile_) background->setImage(imageFile_->path());
}

void AAPLSlide::clearCollectionViewBackground() {
  if (AAPLSlideTableBackgroundView* background = slideTableBackgroundView()) background->setImage(QString());
}

void AAPLSlide::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  event->accept();
  openImageFile();
}

void AAPLSlide::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
  // Without a slide table background no menu is shown.
  if (!slideTableBackgroundView()) return;
  QMenu menu;
  menu.addAction(tr("Use as Background"), this, &AAPLSlide::setCollectionViewBackground);
  menu.addAction(tr("Clear Background"), this, &AAPLSlide::clearCollectionViewBackground);
  // exec blocks until the menu closes; each action calls one of this slide's own methods.
  menu.exec(event->screenPos());
}

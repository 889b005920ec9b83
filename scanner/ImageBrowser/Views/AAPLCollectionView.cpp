/*
 * Shows the sections of slides, headers and footers that a data source supplies, placed by a
 * CollectionLayout inside a graphics scene. reloadData rebuilds every section from the data
 * source. Inserts and deletes edit the sections in place and ask for a layout pass, and all
 * requests made in one turn of the event loop share a single queued pass. A pass takes the
 * layout's attributes, puts each element at its frame or queues a move there, hides what the
 * layout left out, fades out what left, and runs one animation for all moves. Selection is kept in
 * the slides themselves. Clicks, the rubber band and drops all work from the same hit test and end
 * in applySelection or in the data source's validateDrop and acceptDrop.
 */
#include "scanner/ImageBrowser/Views/AAPLCollectionView.h"

#include "scanner/ImageBrowser/Views/AAPLHeaderView.h"
#include "scanner/ImageBrowser/Views/AAPLSlide.h"
#include "scanner/ImageBrowser/Views/AAPLSlideTableBackgroundView.h"
#include "scanner/ImageBrowser/Views/CollectionAccessibility.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <limits>

// Unknown identifiers give null. Each call makes a new element, owned by the caller.
QGraphicsObject* AAPLCollectionView::makeItem(const QString& identifier) {
  if (identifier == QLatin1String("Slide")) return new AAPLSlide;
  if (identifier == QLatin1String("Header")) return new AAPLHeaderView;
  if (identifier == QLatin1String("Footer")) return new AAPLFooterView;
  return nullptr;
}

// Q_INIT_RESOURCE must be used from the global namespace, so it is wrapped in a file-scope
// function. The constructor calls it, so the browser resources are registered whenever a view is
// made.
static void initBrowserResources() { Q_INIT_RESOURCE(browser); }

AAPLCollectionView::AAPLCollectionView(QWidget* parent)
    : QGraphicsView(parent), scene_(new QGraphicsScene(this)), animation_(new QVariantAnimation(this)) {
  initBrowserResources();
  zuvo::installCollectionAccessibility();
  setScene(scene_);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFrameShape(QFrame::NoFrame);
  // The background stands still behind scrolled content: redraw the whole viewport.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  // Each tick moves every queued element a fraction t of the way. With from (0,0), to (100,50) and
  // t 0.5, the element stands at (50,25), and opacity is blended the same way. Moves whose element
  // has since been deleted are skipped.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double t = value.toDouble();
    for (const Move& move : moves_) {
      if (!move.element) continue;
      move.element->setPos(move.from + (move.to - move.from) * t);
      move.element->setOpacity(move.fromOpacity + (move.toOpacity - move.fromOpacity) * t);
    }
  });
  connect(animation_, &QVariantAnimation::finished, this, &AAPLCollectionView::finishAnimation);
}

// The animation is stopped and the moves dropped first, so no late tick reaches the moves while
// members are torn down. The layout is detached so it keeps no pointer to this view.
AAPLCollectionView::~AAPLCollectionView() {
  animation_->stop();
  moves_.clear();
  dataSource_ = nullptr;
  if (layout_) layout_->setCollectionView(nullptr);
}

// A null layout is ignored and the old one stays. The scroll bars follow the new layout's
// scrolls(), and the switch is laid out at once, animated for the given seconds.
void AAPLCollectionView::setCollectionViewLayout(std::unique_ptr<CollectionLayout> layout, double seconds) {
  if (!layout) return;
  if (layout_) layout_->setCollectionView(nullptr);
  layout_ = std::move(layout);
  layout_->setCollectionView(this);
  const Qt::ScrollBarPolicy policy = layout_->scrolls() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  layoutPass(seconds);
}

// The view owns its background: a replaced one is deleted. Parenting the new one to this view ties
// its life to the view, and its needsDisplay repaints the viewport.
void AAPLCollectionView::setBackgroundView(AAPLSlideTableBackgroundView* view) {
  if (view == backgroundView_) return;
  delete backgroundView_;
  backgroundView_ = view;
  if (view) {
    view->setParent(this);
    connect(view, &AAPLSlideTableBackgroundView::needsDisplay, viewport(), qOverload<>(&QWidget::update));
  }
  viewport()->update();
}

// Sections out of range have no items rather than failing.
int AAPLCollectionView::numberOfItemsInSection(int section) const {
  return section >= 0 && section < sections_.size() ? int(sections_[section].items.size()) : 0;
}

AAPLSlide* AAPLCollectionView::itemAtIndexPath(const IndexPath& path) const {
  if (path.section < 0 || path.section >= sections_.size()) return nullptr;
  const QList<AAPLSlide*>& items = sections_[path.section].items;
  return path.item >= 0 && path.item < items.size() ? items[path.item] : nullptr;
}

// Linear search over all sections. A slide that was retired is no longer in any section, so it
// gives none.
std::optional<IndexPath> AAPLCollectionView::indexPathForItem(const AAPLSlide* item) const {
  for (int s = 0; s < sections_.size(); ++s) {
    const qsizetype i = sections_[s].items.indexOf(item);
    if (i >= 0) return IndexPath{s, int(i)};
  }
  return std::nullopt;
}

// Only header and footer kinds have views here; any other kind gives null.
AAPLHeaderView* AAPLCollectionView::supplementaryView(ElementKind kind, int section) const {
  if (section < 0 || section >= sections_.size()) return nullptr;
  if (kind == ElementKind::SectionHeader) return sections_[section].header;
  if (kind == ElementKind::SectionFooter) return sections_[section].footer;
  return nullptr;
}

std::optional<QSizeF> AAPLCollectionView::enclosingSize() const { return QSizeF(viewport()->size()); }

// The data source interface takes a non-const view, hence the const_cast; with no data source the
// size is empty.
QSizeF AAPLCollectionView::referenceSizeForHeaderInSection(int section) const {
  return dataSource_ ? dataSource_->referenceSizeForHeaderInSection(const_cast<AAPLCollectionView*>(this), section) : QSizeF();
}

QSizeF AAPLCollectionView::referenceSizeForFooterInSection(int section) const {
  return dataSource_ ? dataSource_->referenceSizeForFooterInSection(const_cast<AAPLCollectionView*>(this), section) : QSizeF();
}

// Builds one section from the data source. A negative count is treated as zero, and every new
// element is added to the scene and marked as a newcomer so an animated pass fades it in.
AAPLCollectionView::Section AAPLCollectionView::makeSection(int section) {
  Section made;
  if (!dataSource_) return made;
  const int n = std::max(0, dataSource_->numberOfItemsInSection(this, section));
  made.items.reserve(n);
  for (int item = 0; item < n; ++item) {
    AAPLSlide* slide = dataSource_->itemForRepresentedObjectAtIndexPath(this, {section, item});
    if (!slide) slide = new AAPLSlide;  // the counts must stay what the data source said
    scene_->addItem(slide);
    newcomers_.append(slide);
    made.items.append(slide);
  }
  const QSizeF headerSize = dataSource_->referenceSizeForHeaderInSection(this, section);
  const QSizeF footerSize = dataSource_->referenceSizeForFooterInSection(this, section);
  // A header or footer is requested only when its reference height is positive: a size of (10000,
  // 39) gets a header view, while (0, 0) gets none.
  if (headerSize.height() > 0) made.header = dataSource_->viewForSupplementaryElementOfKind(this, ElementKind::SectionHeader, {section, 0});
  if (footerSize.height() > 0) made.footer = dataSource_->viewForSupplementaryElementOfKind(this, ElementKind::SectionFooter, {section, 0});
  for (AAPLHeaderView* view : {made.header, made.footer}) {
    if (!view) continue;
    scene_->addItem(view);
    newcomers_.append(view);
  }
  return made;
}

// Takes an element out of the frames, the newcomers and the drop target. With no animation time,
// or when it is hidden, it is deleted now. Otherwise it stops taking clicks and waits in leaving_
// to fade out during the next pass.
void AAPLCollectionView::retire(QGraphicsObject* element, double seconds) {
  if (!element) return;
  frames_.remove(element);
  newcomers_.removeAll(element);
  if (element == dropTarget_) dropTarget_ = nullptr;
  if (seconds <= 0 || !element->isVisible()) {
    delete element;
    return;
  }
  element->setAcceptedMouseButtons(Qt::NoButton);
  leaving_.append(element);
}

// A discarded section's elements are deleted at once, never faded.
void AAPLCollectionView::discardSection(Section& section) {
  for (AAPLSlide* slide : section.items) retire(slide, 0);
  retire(section.header, 0);
  retire(section.footer, 0);
  section = Section();
}

// All slides are replaced by new, unselected ones, so a selection that existed is reported as
// changed after the rebuild.
void AAPLCollectionView::reloadData() {
  const bool hadSelection = !selectedSlides().isEmpty();
  for (Section& section : sections_) discardSection(section);
  sections_.clear();
  const int count = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInCollectionView(this)) : 0;
  for (int s = 0; s < count; ++s) sections_.append(makeSection(s));
  // Fresh elements stand at their places at once.
  newcomers_.clear();
  layoutPass(0);
  if (hadSelection) emit selectionIndexPathsChanged();
}

// Paths are applied in ascending order, so each index means a place in the final list. An item
// index past the end is clamped: inserting at {0,5} into 3 items puts the slide at 3. Sections out
// of range are skipped, and the layout is deferred to the queued pass.
void AAPLCollectionView::insertItemsAtIndexPaths(const QSet<IndexPath>& paths, double seconds) {
  QList<IndexPath> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  for (const IndexPath& path : sorted) {
    if (path.section < 0 || path.section >= sections_.size() || !dataSource_) continue;
    QList<AAPLSlide*>& items = sections_[path.section].items;
    const int at = std::clamp(path.item, 0, int(items.size()));
    AAPLSlide* slide = dataSource_->itemForRepresentedObjectAtIndexPath(this, {path.section, at});
    if (!slide) slide = new AAPLSlide;
    scene_->addItem(slide);
    newcomers_.append(slide);
    items.insert(at, slide);
  }
  setNeedsLayout(seconds);
}

// Paths are removed in descending order so an earlier removal never shifts a later index. For
// {0,1} and {0,3}, item 3 goes first, then item 1. The selection signal fires only if a removed
// slide was selected.
void AAPLCollectionView::deleteItemsAtIndexPaths(const QSet<IndexPath>& paths, double seconds) {
  QList<IndexPath> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  bool selectionChanged = false;
  for (const IndexPath& path : sorted) {
    AAPLSlide* slide = itemAtIndexPath(path);
    if (!slide) continue;
    selectionChanged |= slide->isSelected();
    sections_[path.section].items.removeAt(path.item);
    retire(slide, seconds);
  }
  setNeedsLayout(seconds);
  if (selectionChanged) emit selectionIndexPathsChanged();
}

// The queued pass animates with the longest duration asked for in the turn: a request of 0 then
// one of 0.25 gives 0.25.
void AAPLCollectionView::setNeedsLayout(double seconds) {
  pendingSeconds_ = std::max(pendingSeconds_, seconds);
  if (layoutPending_) return;
  layoutPending_ = true;
  // One pass for all the updates of one turn of the event loop.
  QMetaObject::invokeMethod(this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

// A pass that ran meanwhile (reloadData, a resize) has already cleared the flag, so the queued
// call then does nothing.
void AAPLCollectionView::layoutIfNeeded() {
  if (!layoutPending_) return;
  layoutPass(pendingSeconds_);
}

// One pass: the layout's frames for every element, reached at once or (seconds > 0) by
// moves and fades animated together.
void AAPLCollectionView::layoutPass(double seconds) {
  // Pending state is reset first, so a request made during the pass queues a new one.
  layoutPending_ = false;
  pendingSeconds_ = 0;
  stopMoves();
  frames_.clear();
  // Without a layout nothing can be placed: leaving elements are deleted and any moves are
  // finished.
  if (!layout_) {
    for (const QPointer<QGraphicsObject>& element : leaving_) delete element.data();
    leaving_.clear();
    finishAnimation();
    return;
  }
  const bool animate = seconds > 0;
  QSet<const QGraphicsObject*> placed;
  for (const LayoutAttributes& attributes : preparedLayout())
    if (QGraphicsObject* element = placeElement(attributes, animate)) placed.insert(element);
  newcomers_.clear();
  hideUnplaced(placed);
  retireLeaving(animate);
  startMoves(seconds);
  // Assistive technology is told the elements were reordered, and layoutDone lets observers read
  // the new frames.
  QAccessible::updateAccessibility(new QAccessibleEvent(this, QAccessible::ObjectReorder));
  emit layoutDone();
}

// A running animation stops where its moves are; what was fading out goes at once.
void AAPLCollectionView::stopMoves() {
  // The elements stay where the animation left them, so the next pass starts its moves from there.
  if (animation_->state() != QAbstractAnimation::Running) return;
  animation_->stop();
  for (const Move& move : moves_)
    if (move.element && move.toOpacity == 0) delete move.element.data();
  moves_.clear();
}

// The scene sized to the layout's content, and the layout's attributes of every element.
QList<LayoutAttributes> AAPLCollectionView::preparedLayout() {
  // The layout is re-attached on each pass. The query rectangle is at least 1×1, so an empty
  // content size still asks the layout for its elements.
  layout_->setCollectionView(this);
  layout_->prepareLayout();
  const QSizeF content = layout_->collectionViewContentSize();
  scene_->setSceneRect(QRectF(QPointF(0, 0), content.expandedTo(QSizeF(0, 0))));
  return layout_->layoutAttributesForElementsInRect(QRectF(QPointF(0, 0), content.expandedTo(QSizeF(1, 1))));
}

// The element the attributes describe, shown at its frame (or a move there queued); null
// when there is none.
QGraphicsObject* AAPLCollectionView::placeElement(const LayoutAttributes& attributes, bool animate) {
  // Items are found by index path, supplementary views by kind and section and sized to their
  // frame. The z-value comes from the attributes.
  QGraphicsObject* element = nullptr;
  if (attributes.kind == ElementKind::Item) {
    element = itemAtIndexPath(attributes.indexPath);
  } else if (AAPLHeaderView* view = supplementaryView(attributes.kind, attributes.indexPath.section)) {
    view->setSize(attributes.frame.size());
    element = view;
  }
  if (!element) return nullptr;
  frames_.insert(element, attributes.frame);
  element->setZValue(attributes.zIndex);
  // A hidden element counts as new, so a slide coming back into a layout fades in at its place
  // instead of sliding from a stale position.
  const bool isNew = newcomers_.contains(element) || !element->isVisible();
  element->setVisible(true);
  const QPointF to = attributes.frame.topLeft();
  if (!animate) {
    element->setPos(to);
    element->setOpacity(1);
  } else if (isNew) {
    element->setPos(to);
    element->setOpacity(0);
    moves_.append({element, to, to, 0, 1});
  } else if (element->pos() != to || element->opacity() != 1) {
    moves_.append({element, element->pos(), to, element->opacity(), 1});
  }
  return element;
}

// What the layout does not place (slides past section 0 in a free layout) is not shown.
void AAPLCollectionView::hideUnplaced(const QSet<const QGraphicsObject*>& placed) {
  // Headers and footers that the layout does not place are hidden too.
  for (const Section& section : sections_) {
    for (AAPLSlide* slide : section.items)
      if (!placed.contains(slide)) slide->setVisible(false);
    for (AAPLHeaderView* view : {section.header, section.footer})
      if (view && !placed.contains(view)) view->setVisible(false);
  }
}

// Elements that left fade out with the pass's moves, or go at once.
void AAPLCollectionView::retireLeaving(bool animate) {
  // Animated, each leaving element stays in place and fades to 0; finishAnimation then deletes it.
  for (const QPointer<QGraphicsObject>& element : leaving_) {
    if (!element) continue;
    if (animate) moves_.append({element, element->pos(), element->pos(), element->opacity(), 0});
    else delete element.data();
  }
  leaving_.clear();
}

void AAPLCollectionView::startMoves(double seconds) {
  // Seconds are turned into milliseconds: 0.25 becomes 250. With no moves or no time, everything
  // snaps to its end at once.
  if (seconds > 0 && !moves_.isEmpty()) {
    animation_->setDuration(int(seconds * 1000));
    animation_->start();
  } else {
    finishAnimation();
  }
}

// Runs when the animation ends or when a pass does not animate. Faded-out elements are deleted;
// the others get their exact end position and opacity.
void AAPLCollectionView::finishAnimation() {
  for (const Move& move : moves_) {
    if (!move.element) continue;
    if (move.toOpacity == 0) {
      delete move.element.data();
      continue;
    }
    move.element->setPos(move.to);
    move.element->setOpacity(move.toOpacity);
  }
  moves_.clear();
}

bool AAPLCollectionView::isAnimating() const {
  // A queued pass counts as animating, since frames are about to change.
  return layoutPending_ || animation_->state() == QAbstractAnimation::Running;
}

// Gives the frame from the last pass; none for a slide the layout did not place.
std::optional<QRectF> AAPLCollectionView::frameForItemAtIndexPath(const IndexPath& path) const {
  const AAPLSlide* slide = itemAtIndexPath(path);
  if (!slide || !frames_.contains(slide)) return std::nullopt;
  return frames_.value(slide);
}

// The background is kept the size of the viewport. The slide layouts always ask for a new pass
// here, which runs unanimated.
void AAPLCollectionView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  if (backgroundView_) backgroundView_->setFrame(QRectF(viewport()->rect()));
  if (layout_ && layout_->shouldInvalidateLayoutForBoundsChange(QSizeF(viewport()->size()))) layoutPass(0);
}

// Selection lives in each slide's own state; the view keeps no separate set.
QSet<AAPLSlide*> AAPLCollectionView::selectedSlides() const {
  QSet<AAPLSlide*> selected;
  for (const Section& section : sections_)
    for (AAPLSlide* slide : section.items)
      if (slide->isSelected()) selected.insert(slide);
  return selected;
}

QList<IndexPath> AAPLCollectionView::selectionIndexPaths() const {
  QList<IndexPath> paths;
  // Paths come in section order, then item order.
  for (int s = 0; s < sections_.size(); ++s)
    for (int i = 0; i < sections_[s].items.size(); ++i)
      if (sections_[s].items[i]->isSelected()) paths.append({s, i});
  return paths;
}

// Slides outside the set are deselected. Assistive technology and the signal are notified only
// when some slide really changed.
void AAPLCollectionView::applySelection(const QSet<AAPLSlide*>& selected) {
  bool changed = false;
  for (const Section& section : sections_) {
    for (AAPLSlide* slide : section.items) {
      const bool on = selected.contains(slide);
      if (slide->isSelected() == on) continue;
      slide->setSelected(on);
      changed = true;
    }
  }
  if (!changed) return;
  QAccessible::updateAccessibility(new QAccessibleEvent(this, QAccessible::SelectionWithin));
  emit selectionIndexPathsChanged();
}

void AAPLCollectionView::setSelectionIndexPaths(const QSet<IndexPath>& paths) {
  QSet<AAPLSlide*> selected;
  for (const IndexPath& path : paths)
    if (AAPLSlide* slide = itemAtIndexPath(path)) selected.insert(slide);
  applySelection(selected);
}

void AAPLCollectionView::selectAll() {
  QSet<AAPLSlide*> all;
  for (const Section& section : sections_)
    for (AAPLSlide* slide : section.items) all.insert(slide);
  applySelection(all);
}

void AAPLCollectionView::deselectAll() { applySelection({}); }

// Hits are checked topmost first. A hit on a child, such as a slide's border, counts for its
// parent slide. Only visible slides that still belong to a section count, so slides fading out are
// never hit.
AAPLSlide* AAPLCollectionView::slideAt(const QPoint& viewportPoint) const {
  const QPointF scenePoint = mapToScene(viewportPoint);
  for (QGraphicsItem* item : scene_->items(scenePoint, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
    auto* slide = dynamic_cast<AAPLSlide*>(item);
    if (!slide && item->parentItem()) slide = dynamic_cast<AAPLSlide*>(item->parentItem());  // its border
    if (slide && slide->isVisible() && indexPathForItem(slide)) return slide;
  }
  return nullptr;
}

void AAPLCollectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QGraphicsView::mousePressEvent(event);  // the slide's menu
    return;
  }
  setFocus(Qt::MouseFocusReason);
  // With Control or Meta, a click toggles one slide and a band adds to the current selection;
  // without either, both replace it.
  const bool extend = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (AAPLSlide* slide = slideAt(event->position().toPoint())) {
    QSet<AAPLSlide*> selected = extend ? selectedSlides() : QSet<AAPLSlide*>{};
    if (extend && slide->isSelected()) selected.remove(slide);
    else selected.insert(slide);
    applySelection(selected);
    return;
  }
  // A press on empty space starts a rubber band. rubberBase_ holds what the band adds to, and
  // rubberOrigin_ marks the band as active for move and release.
  rubberBase_ = extend ? selectedSlides() : QSet<AAPLSlide*>{};
  if (!extend) applySelection({});
  rubberOrigin_ = event->position().toPoint();
}

void AAPLCollectionView::updateRubberBand(const QPoint& to) {
  // Needs rubberOrigin_ to be set. The band is made once, in viewport coordinates, and mapped to
  // the scene for the test.
  if (!rubberBand_) rubberBand_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  const QRect band = QRect(*rubberOrigin_, to).normalized();
  rubberBand_->setGeometry(band);
  rubberBand_->show();
  QPainterPath area;
  area.addRect(mapToScene(band).boundingRect());
  for (const Section& section : sections_)
    for (AAPLSlide* slide : section.items) {
      const bool inside = slide->isVisible() && area.intersects(slide->mapToScene(slide->slideShape()));
      // Slides already selected are not highlighted, so only slides the band would add are marked.
      slide->setHighlightState(inside && !slide->isSelected() ? zuvo::slides::HighlightForSelection : zuvo::slides::HighlightNone);
    }
}

void AAPLCollectionView::mouseMoveEvent(QMouseEvent* event) {
  if (!rubberOrigin_) {
    QGraphicsView::mouseMoveEvent(event);
    return;
  }
  updateRubberBand(event->position().toPoint());
}

void AAPLCollectionView::mouseReleaseEvent(QMouseEvent* event) {
  if (!rubberOrigin_) {
    QGraphicsView::mouseReleaseEvent(event);
    return;
  }
  updateRubberBand(event->position().toPoint());
  // The highlighted slides are the ones the band adds; their highlight is cleared as they join the
  // selection.
  QSet<AAPLSlide*> selected = rubberBase_;
  for (const Section& section : sections_)
    for (AAPLSlide* slide : section.items)
      if (slide->highlightState() == zuvo::slides::HighlightForSelection) {
        selected.insert(slide);
        slide->setHighlightState(zuvo::slides::HighlightNone);
      }
  rubberBand_->hide();
  rubberOrigin_.reset();
  rubberBase_.clear();
  applySelection(selected);
}

// A left double-click on a slide opens its file; anywhere else it is handled like a press.
void AAPLCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (AAPLSlide* slide = slideAt(event->position().toPoint())) {
      slide->openImageFile();  // the second click opens and selects nothing
      return;
    }
  }
  mousePressEvent(event);
}

void AAPLCollectionView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

// Over a slide, the drop is On that slide. Otherwise it goes Before the nearest visible slide by
// centre distance, or Before the next one when the point lies right of that centre. For a nearest
// slide at {0,2} with centre x 300, a point at x 340 gives {0,3}. With no visible slide, the drop
// goes at the end of section 0.
std::pair<IndexPath, DropOperation> AAPLCollectionView::proposedDrop(const QPoint& viewportPoint) const {
  if (AAPLSlide* slide = slideAt(viewportPoint)) return {*indexPathForItem(slide), DropOperation::On};
  // Before the nearest slide, or after it when the point is past its middle.
  const QPointF point = mapToScene(viewportPoint);
  std::optional<IndexPath> best;
  double bestDistance = std::numeric_limits<double>::max();
  QPointF bestCentre;
  for (int s = 0; s < sections_.size(); ++s)
    for (int i = 0; i < sections_[s].items.size(); ++i) {
      const AAPLSlide* slide = sections_[s].items[i];
      if (!slide->isVisible()) continue;
      const QPointF centre = slide->mapToScene(slide->boundingRect().center());
      const double distance = QLineF(centre, point).length();
      if (distance < bestDistance) {
        bestDistance = distance;
        best = IndexPath{s, i};
        bestCentre = centre;
      }
    }
  if (!best) return {IndexPath{0, numberOfItemsInSection(0)}, DropOperation::Before};
  if (point.x() > bestCentre.x()) ++best->item;
  return {*best, DropOperation::Before};
}

// Only one slide is highlighted as a drop target at a time; the previous one is cleared first.
void AAPLCollectionView::setDropTarget(AAPLSlide* slide) {
  if (dropTarget_ == slide) return;
  if (dropTarget_) dropTarget_->setHighlightState(zuvo::slides::HighlightNone);
  dropTarget_ = slide;
  if (slide) slide->setHighlightState(zuvo::slides::HighlightAsDropTarget);
}

void AAPLCollectionView::dragEnterEvent(QDragEnterEvent* event) {
  if (!acceptsURLDrops_ || !event->mimeData()->hasUrls() || !dataSource_) {
    event->ignore();
    return;
  }
  // Entering is checked exactly like a move, so the first frame of a drag already shows the
  // target.
  dragMoveEvent(event);
}

void AAPLCollectionView::dragMoveEvent(QDragMoveEvent* event) {
  if (!acceptsURLDrops_ || !event->mimeData()->hasUrls() || !dataSource_) {
    event->ignore();
    return;
  }
  auto [path, operation] = proposedDrop(event->position().toPoint());
  // The data source may change the path and operation through the pointers; only an On result
  // highlights a slide.
  const Qt::DropAction action = dataSource_->validateDrop(this, event->mimeData(), &path, &operation);
  if (action == Qt::IgnoreAction) {
    setDropTarget(nullptr);
    event->ignore();
    return;
  }
  setDropTarget(operation == DropOperation::On ? itemAtIndexPath(path) : nullptr);
  event->setDropAction(action);
  event->accept();
}

void AAPLCollectionView::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropTarget(nullptr);
  event->accept();
}

// The proposal is recomputed and validated again at the drop point, and the event is accepted only
// when acceptDrop also succeeds.
void AAPLCollectionView::dropEvent(QDropEvent* event) {
  setDropTarget(nullptr);
  if (!acceptsURLDrops_ || !event->mimeData()->hasUrls() || !dataSource_) {
    event->ignore();
    return;
  }
  auto [path, operation] = proposedDrop(event->position().toPoint());
  const Qt::DropAction action = dataSource_->validateDrop(this, event->mimeData(), &path, &operation);
  if (action != Qt::IgnoreAction && dataSource_->acceptDrop(this, event->mimeData(), path, operation)) {
    event->setDropAction(action);
    event->accept();
  } else {
    event->ignore();
  }
}

// The transform is reset so the background is painted in viewport coordinates and stays still
// while the content scrolls. Without a background view, the palette's base colour fills the
// viewport.
void AAPLCollectionView::drawBackground(QPainter* painter, const QRectF&) {
  painter->save();
  painter->resetTransform();
  const QRectF bounds(viewport()->rect());
  if (backgroundView_) backgroundView_->drawRect(painter, bounds);
  else painter->fillRect(bounds, palette().base());
  painter->restore();
}

// Lists the elements placed in the last pass whose frames meet the visible scene area, in header,
// items, footer order for each section.
QList<QGraphicsObject*> AAPLCollectionView::visibleElements() const {
  const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
  QList<QGraphicsObject*> list;
  auto add = [&](QGraphicsObject* element) {
    if (element && element->isVisible() && frames_.contains(element) && frames_.value(element).intersects(visible))
      list.append(element);
  };
  for (const Section& section : sections_) {
    add(section.header);
    for (AAPLSlide* slide : section.items) add(slide);
    add(section.footer);
  }
  return list;
}

// The item's scene bounds are mapped to the viewport, then to global screen coordinates.
QRect AAPLCollectionView::screenRectOf(const QGraphicsItem* item) const {
  const QRect inViewport = viewportTransform().mapRect(item->sceneBoundingRect()).toAlignedRect();
  return QRect(viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

/*
 * Shows the images of one folder in a collection view and sends them on through an upload flow. A
 * window built from the BrowserWindow form holds the view, and this controller is its data source.
 * Ungrouped, there is one section with every file. Grouped by tag, there is one section per tag
 * and then one for untagged files. The collection's insert and remove signals become item inserts
 * and removes at section 0 when ungrouped; when grouped they become one queued reload. The
 * constructor loads the window and then starts observing. The first Show event starts the file
 * scan, and a Close event or destruction stops the watching. Drops copy local image files into the
 * folder, and Delete unlinks the selected files.
 */
#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"

#include "common/Log.h"
#include "platform/desktop/Alert.h"
#include "platform/fs/Files.h"
#include "scanner/GlobalData.h"
#include "scanner/ScanUpload.h"
#include "scanner/UploadFlow.h"
#include "scanner/ImageBrowser/Controller/DropCopy.h"
#include "scanner/ImageBrowser/Layouts/AAPLSlideLayout.h"
#include "scanner/ImageBrowser/Layouts/AAPLWrappedLayout.h"
#include "scanner/ImageBrowser/Model/ImageListing.h"
#include "scanner/ImageBrowser/Views/AAPLHeaderView.h"
#include "scanner/ImageBrowser/Views/AAPLSlide.h"
#include "scanner/ImageBrowser/Views/AAPLSlideTableBackgroundView.h"
#include "scanner/ImageBrowser/Views/SlideGeometry.h"
#include "ui_BrowserWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Any kind outside the four layouts gives nullptr, and updateLayout then keeps the current layout.
std::unique_ptr<CollectionLayout> makeLayout(int kind) {
  switch (kind) {
    case AAPLBrowserWindowController::Circular: return std::make_unique<AAPLCircularLayout>();
    case AAPLBrowserWindowController::Loop: return std::make_unique<AAPLLoopLayout>();
    case AAPLBrowserWindowController::Scatter: return std::make_unique<AAPLScatterLayout>();
    case AAPLBrowserWindowController::Wrapped: return std::make_unique<AAPLWrappedLayout>();
    default: return nullptr;
  }
}

// The file URLs of a drop, in dragging order.
QList<QUrl> droppedFileURLs(const QMimeData* data) {
  // A drop without mime data, or with only non-local URLs, gives an empty list, so nothing is
  // copied.
  QList<QUrl> urls;
  if (!data) return urls;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) urls.append(url);
  return urls;
}

// The URL names its file by a QString path: not so when the name is not valid UTF-8, whose
// bytes toLocalFile() turns into U+FFFD, which may well be another file's name.
bool namesItsFile(const QUrl& url) {
  // A URL with a host is accepted without the check. Otherwise the path is decoded to a QString
  // and encoded back to bytes. A name that is not valid UTF-8 comes back as different bytes, so
  // the comparison fails.
  if (!url.host().isEmpty()) return true;
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return QFile::encodeName(url.toLocalFile()) == bytes;
}

// What the collection would list: a regular file (not a link) whose type is an image.
bool isListableImage(const QString& path) {
  // lstat does not follow links, so a symlink is refused even when it points at an image. A path
  // that cannot be read is refused too.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return zuvo::isImageType(zuvo::fileTypeForFile(path));
}

}  // namespace

// The window's Show and Close events reach this controller through the event filter. The view
// pulls its sections and items from this object as its data source.
AAPLBrowserWindowController::AAPLBrowserWindowController(const QUrl& rootURL, QObject* parent)
    : QObject(parent),
      rootURL_(rootURL),
      imageCollection_(std::make_unique<AAPLImageCollection>(rootURL)),
      ui_(std::make_unique<Ui::BrowserWindow>()),
      window_(std::make_unique<QWidget>()) {
  ui_->setupUi(window_.get());
  imageCollectionView_ = ui_->imageCollectionView;
  statusTextField_ = ui_->statusTextField;
  mProgressIndicator_ = ui_->mProgressIndicator;
  uploadingstatus_ = ui_->uploadingstatus;
  window_->installEventFilter(this);
  imageCollectionView_->setDataSource(this);

  // The menu's row index is used directly as the layout kind. The reverse connection below sets
  // the row only when the kind is within the menu's row count.
  connect(ui_->layoutMenu, qOverload<int>(&QComboBox::activated), this, &AAPLBrowserWindowController::setLayoutKind);
  connect(ui_->groupByTagCheckBox, &QCheckBox::toggled, this, &AAPLBrowserWindowController::setGroupByTag);
  connect(this, &AAPLBrowserWindowController::layoutKindChanged, ui_->layoutMenu, [this](int kind) {
    if (kind >= 0 && kind < ui_->layoutMenu->count()) ui_->layoutMenu->setCurrentIndex(kind);
  });
  connect(this, &AAPLBrowserWindowController::groupByTagChanged, ui_->groupByTagCheckBox, &QCheckBox::setChecked);
  connect(ui_->refreshButton, &QPushButton::clicked, this, &AAPLBrowserWindowController::refresh);
  connect(ui_->deleteButton, &QPushButton::clicked, this, &AAPLBrowserWindowController::delete_item);
  connect(ui_->uploadButton, &QPushButton::clicked, this, &AAPLBrowserWindowController::upload);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &AAPLBrowserWindowController::closeWindow);

  // The scanner's default services are kept; only the page list, alerts, closing and progress
  // display are replaced with ones tied to this window.
  zuvo::scanflow::Services services = zuvo::scanflow::scannerServices();
  // The pages are the collection's full file list in its own order, whether or not the view is
  // grouped by tag.
  services.pages = [this] {
    QStringList pages;
    for (const ImageFileRef& file : imageCollection_->imageFiles()) pages << file->url().toLocalFile();
    return pages;
  };
  services.alert = [this](const QString& message, const QString& informative, const QString& button, bool) {
    zuvo::showAlert(message, informative, {button}, window_.get());
  };
  services.closeWindow = [this] { window_->close(); };
  // The progress bar counts pages from 1. The upload button stays disabled until the ended
  // callback runs.
  services.pdfStarted = [this](int pages) {
    ui_->uploadButton->setEnabled(false);
    mProgressIndicator_->setRange(1, pages);
    mProgressIndicator_->setValue(1);
    mProgressIndicator_->setVisible(true);
    uploadingstatus_->setVisible(true);
  };
  services.pdfProgress = [this](int pagesDone) { mProgressIndicator_->setValue(pagesDone); };
  services.uploadStarted = [this] {
    // The bar takes whole numbers: the fraction sent in thousandths.
    mProgressIndicator_->setRange(0, 1000);
    mProgressIndicator_->setValue(0);
  };
  // The fraction is truncated to thousandths: 0.4567 sent sets the bar to 456 of 1000.
  services.uploadProgress = [this](double fraction) { mProgressIndicator_->setValue(int(fraction * 1000)); };
  // Only the progress display is hidden here. The upload button is enabled again only by the ended
  // callback.
  services.uploadEnded = [this] {
    mProgressIndicator_->setVisible(false);
    uploadingstatus_->setVisible(false);
  };
  services.ended = [this] {
    mProgressIndicator_->setVisible(false);
    uploadingstatus_->setVisible(false);
    ui_->uploadButton->setEnabled(true);
  };
  upload_ = std::make_unique<zuvo::scanflow::UploadFlow>(zuvo::scanflow::kBrowserRoad, std::move(services));

  // The window is set up before the observing starts, so the view already has its data source when
  // the first collection signals arrive.
  windowDidLoad();
  startObservingImageCollection();
}

AAPLBrowserWindowController::~AAPLBrowserWindowController() {
  // The flow is reset first, so none of its callbacks run against a window being torn down. The
  // data source is cleared before the window goes, so the view cannot call back into a
  // half-destroyed controller.
  upload_.reset();  // a PDF still being made is dropped
  if (!closed_) windowWillClose();
  imageCollectionView_->setDataSource(nullptr);
  window_->removeEventFilter(this);
  window_.reset();  // before the collection whose records its slides show
}

void AAPLBrowserWindowController::windowDidLoad() {
  // cleanPath drops a trailing slash so the title is not empty: "/a/scans/" becomes "/a/scans",
  // titled "scans".
  const QString folder = QDir::cleanPath(rootURL_.toLocalFile());
  window_->setWindowTitle(QFileInfo(folder).fileName());
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, zuvo::slides::windowBackground());
  palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  // No zoom button.
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  ui_->layoutMenu->setCurrentIndex(layoutKind_);
  imageCollectionView_->reloadData();  // the view asks for its sections from now on
  // A zero duration makes updateLayout install the first layout without animation; the saved
  // duration is restored afterwards.
  const double saved = animationDuration_;
  animationDuration_ = 0;  // nothing to animate yet
  updateLayout();
  animationDuration_ = saved;
  imageCollectionView_->setBackgroundView(
      new AAPLSlideTableBackgroundView(QRectF(imageCollectionView_->viewport()->rect())));
  // This connection is kept apart from the collection observations so that windowWillClose can cut
  // it on its own.
  selectionObservation_ = connect(imageCollectionView_, &AAPLCollectionView::selectionIndexPathsChanged, this,
                                  [this] {
                                    showStatus(QStringLiteral("%1 items selected")
                                                   .arg(imageCollectionView_->selectionIndexPaths().size()));
                                  });
  registerForCollectionViewDragAndDrop();
}

void AAPLBrowserWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// The scan starts only on the first Show. The filter never consumes an event: each one goes on to
// the base class.
bool AAPLBrowserWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    if (event->type() == QEvent::Show && !scannedOnOpen_) {
      // The watcher reports only later changes: list what is there now.
      scannedOnOpen_ = true;
      closed_ = false;
      imageCollection_->startOrRestartFileTreeScan();
    } else if (event->type() == QEvent::Close && !closed_) {
      windowWillClose();
    }
  }
  return QObject::eventFilter(watched, event);
}

// closed_ keeps this from running twice, once for the Close event and again from the destructor.
void AAPLBrowserWindowController::windowWillClose() {
  closed_ = true;
  imageCollection_->stopWatchingFolder();
  stopObservingImageCollection();
  QObject::disconnect(selectionObservation_);
}

void AAPLBrowserWindowController::refresh() { imageCollection_->startOrRestartFileTreeScan(); }

// Every status alert in this file goes through here except the drop's copy-error alert, so a
// quitting program shows none of them.
void AAPLBrowserWindowController::sheet(const QString& message, const QString& informative, const QString& button) {
  // A program on its way out asks nobody.
  if (zuvo::scanupload::quitting()) return;
  zuvo::showAlert(message, informative, {button}, window_.get());
}

void AAPLBrowserWindowController::delete_item() {
  zuvo::logInfo(QStringLiteral("Delete document requested."));
  // An empty selection only tells the user and deletes nothing.
  QList<IndexPath> selected = imageCollectionView_->selectionIndexPaths();
  if (selected.isEmpty()) {
    sheet(QStringLiteral("No document(s) selected."), QString(), QStringLiteral("Close"));
    return;
  }
  const qsizetype count = selected.size();
  const bool one = count == 1;
  const QString message = one ? QStringLiteral("Delete document?") : QStringLiteral("Delete %1 documents?").arg(count);
  const QString informative = one ? QStringLiteral("This document will be deleted. This action cannot be undone.")
                                  : QStringLiteral("These documents will be deleted. This action cannot be undone.");
  // Only an explicit "Delete" deletes: Escape, closing the sheet or no display to ask on is Cancel.
  const int answer = zuvo::showAlert(message, informative, {QStringLiteral("Delete"), QStringLiteral("Cancel")},
                                     window_.get(), zuvo::AlertStyle::Warning);
  // Index 0 is the first button, "Delete". Any other result, including the Escape and no-display
  // cases noted above, cancels.
  if (answer != 0) {
    zuvo::logInfo(QStringLiteral("Delete was cancelled!"));
    return;
  }
  // Every selected page is named before the first removal changes the lists.
  std::sort(selected.begin(), selected.end(),
            [](const IndexPath& a, const IndexPath& b) { return std::tie(a.section, a.item) < std::tie(b.section, b.item); });
  // A selection path that no longer resolves to a file is skipped rather than failing the delete.
  QStringList paths;
  for (const IndexPath& path : selected)
    if (ImageFileRef file = imageFileAtIndexPath(path)) paths << file->url().toLocalFile();
  // Removal stops at the first failure and reports its errno text. Files removed before it stay
  // removed.
  for (const QString& path : paths) {
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
      sheet(zuvo::files::errnoText(path, errno), QString(), QStringLiteral("Ok"));
      return;
    }
  }
  zuvo::logInfo(QStringLiteral("%1 documents deleted").arg(count));
}

void AAPLBrowserWindowController::upload() { upload_->start(); }

bool AAPLBrowserWindowController::isUploading() const { return upload_->busy(); }

// Cancel only calls the flow's cancel. This file closes the window only through the closeWindow
// service given in the constructor.
void AAPLBrowserWindowController::closeWindow() { upload_->cancel(); }

void AAPLBrowserWindowController::showStatus(const QString& text) { statusTextField_->setText(text); }

// Grouped with three tags, sections 0 to 2 are the tags' lists and section 3 is the untagged list.
// Any section of at least the tag count maps to untagged. A negative section, or a non-zero
// section when ungrouped, gives nullptr.
const QList<ImageFileRef>* AAPLBrowserWindowController::sectionList(int section) const {
  if (section < 0) return nullptr;
  if (!groupByTag_) return section == 0 ? &imageCollection_->imageFiles() : nullptr;
  const QList<AAPLTag*>& tags = imageCollection_->tags();
  if (section < tags.size()) return &tags[section]->imageFiles();
  return &imageCollection_->untaggedImageFiles();
}

// An unknown section or an item out of range gives nullptr, not an error.
ImageFileRef AAPLBrowserWindowController::imageFileAtIndexPath(const IndexPath& path) const {
  const QList<ImageFileRef>* list = sectionList(path.section);
  if (!list || path.item < 0 || path.item >= list->size()) return nullptr;
  return list->at(path.item);
}

int AAPLBrowserWindowController::numberOfSectionsInCollectionView(AAPLCollectionView*) {
  return groupByTag_ ? int(imageCollection_->tags().size()) + 1 : 1;
}

int AAPLBrowserWindowController::numberOfItemsInSection(AAPLCollectionView*, int section) {
  const QList<ImageFileRef>* list = sectionList(section);
  return list ? int(list->size()) : 0;
}

AAPLSlide* AAPLBrowserWindowController::itemForRepresentedObjectAtIndexPath(AAPLCollectionView*, const IndexPath& path) {
  // The static_cast assumes "Slide" makes an AAPLSlide. An unresolvable path leaves the slide with
  // a null represented object.
  auto* slide = static_cast<AAPLSlide*>(AAPLCollectionView::makeItem(QStringLiteral("Slide")));
  slide->setRepresentedObject(imageFileAtIndexPath(path));
  return slide;
}

AAPLHeaderView* AAPLBrowserWindowController::viewForSupplementaryElementOfKind(AAPLCollectionView*, ElementKind kind,
                                                                             const IndexPath& path) {
  QString identifier;
  if (kind == ElementKind::SectionHeader) identifier = QStringLiteral("Header");
  else if (kind == ElementKind::SectionFooter) identifier = QStringLiteral("Footer");
  else return nullptr;
  // Headers and footers are both made as AAPLHeaderView. An object of any other type is deleted so
  // it does not leak.
  QGraphicsObject* made = AAPLCollectionView::makeItem(identifier);
  auto* view = qobject_cast<AAPLHeaderView*>(made);
  if (!view) {
    delete made;
    return nullptr;
  }
  if (AAPLTextField* field = view->titleTextField()) {
    const QList<AAPLTag*>& tags = imageCollection_->tags();
    const bool header = kind == ElementKind::SectionHeader;
    // For a tag "x" with 5 files, the header reads "x" and the footer reads "5 image files tagged
    // "x"". Sections past the tags get the untagged texts.
    if (path.section >= 0 && path.section < tags.size()) {
      const AAPLTag* tag = tags[path.section];
      field->setText(header ? tag->name()
                            : QStringLiteral("%1 image files tagged \"%2\"").arg(tag->imageFiles().size()).arg(tag->name()));
    } else {
      field->setText(header ? QStringLiteral("(Untagged)")
                            : QStringLiteral("%1 image files have no tags assigned")
                                  .arg(imageCollection_->untaggedImageFiles().size()));
    }
  }
  return view;
}

// A zero size when ungrouped leaves no room for headers, so none show.
QSizeF AAPLBrowserWindowController::referenceSizeForHeaderInSection(AAPLCollectionView*, int) {
  return groupByTag_ ? QSizeF(kSupplementaryWidth, kHeaderHeight) : QSizeF(0, 0);
}

QSizeF AAPLBrowserWindowController::referenceSizeForFooterInSection(AAPLCollectionView*, int) {
  return groupByTag_ ? QSizeF(kSupplementaryWidth, kFooterHeight) : QSizeF(0, 0);
}

// Every layout except Wrapped turns grouping off first, with animation off. From grouped Wrapped,
// choosing Circular first ungroups and then installs Circular. setGroupByTag(false) does not call
// back here, so this does not recurse.
void AAPLBrowserWindowController::setLayoutKind(int kind) {
  if (kind == layoutKind_) return;
  if (kind != Wrapped && groupByTag_) {
    const double saved = animationDuration_;
    animationDuration_ = 0;
    setGroupByTag(false);
    animationDuration_ = saved;
  }
  layoutKind_ = kind;
  updateLayout();
  emit layoutKindChanged(kind);
}

// The observations are remade around the flag change because startObservingImageCollection
// connects different handlers for each mode.
void AAPLBrowserWindowController::setGroupByTag(bool group) {
  if (group == groupByTag_) return;
  stopObservingImageCollection();
  groupByTag_ = group;
  startObservingImageCollection();
  imageCollectionView_->reloadData();
  emit groupByTagChanged(group);
  // Grouping forces the Wrapped layout. setLayoutKind returns at once when Wrapped is already
  // current, since grouping is left on.
  if (group) {
    const double saved = animationDuration_;
    animationDuration_ = 0;
    setLayoutKind(Wrapped);
    animationDuration_ = saved;
  }
}

void AAPLBrowserWindowController::updateLayout() {
  std::unique_ptr<CollectionLayout> layout = makeLayout(layoutKind_);
  // Animation is either the view's fixed layout time or none; the duration's own value only
  // decides which.
  if (!layout) return;  // any other kind keeps the layout in place
  imageCollectionView_->setCollectionViewLayout(
      std::move(layout), animationDuration_ > 0 ? AAPLCollectionView::kLayoutAnimationSeconds : 0);
}

void AAPLBrowserWindowController::startObservingImageCollection() {
  AAPLImageCollection* c = imageCollection_.get();
  if (!groupByTag_) {
    // Ungrouped, the collection index i is item i of section 0, because section 0 lists the same
    // files in the same order.
    observations_ << connect(c, &AAPLImageCollection::imageFilesInserted, this, [this](const QList<int>& indexes) {
      if (autoUpdateResponseSuspended_) return;
      QSet<IndexPath> paths;
      for (int i : indexes) paths.insert({0, i});
      handleImageFilesInsertedAtIndexPaths(paths);
    });
    observations_ << connect(c, &AAPLImageCollection::imageFilesRemoved, this, [this](const QList<int>& indexes) {
      if (autoUpdateResponseSuspended_) return;
      QSet<IndexPath> paths;
      for (int i : indexes) paths.insert({0, i});
      handleImageFilesRemovedAtIndexPaths(paths);
    });
    return;
  }
  // Grouped: a change of any list (a new tag, a tag's files, the untagged files) moves
  // sections and items in ways the change alone does not tell, and every such change comes
  // with a change of the collection's files or tags: reload on those.
  const auto reload = [this] {
    if (!autoUpdateResponseSuspended_) scheduleReload();
  };
  observations_ << connect(c, &AAPLImageCollection::imageFilesInserted, this, reload);
  observations_ << connect(c, &AAPLImageCollection::imageFilesRemoved, this, reload);
  observations_ << connect(c, &AAPLImageCollection::tagsInserted, this,
                           &AAPLBrowserWindowController::handleTagsInsertedInCollectionAtIndexes);
}

void AAPLBrowserWindowController::stopObservingImageCollection() {
  for (const QMetaObject::Connection& connection : observations_) QObject::disconnect(connection);
  observations_.clear();
}

// reloadPending_ merges every change signal in one event-loop pass into a single reload. The
// queued call checks groupByTag_ again, since grouping may have been turned off before it runs.
void AAPLBrowserWindowController::scheduleReload() {
  if (reloadPending_) return;
  reloadPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        reloadPending_ = false;
        if (groupByTag_) imageCollectionView_->reloadData();
      },
      Qt::QueuedConnection);
}

void AAPLBrowserWindowController::handleImageFilesInsertedAtIndexPaths(const QSet<IndexPath>& paths) {
  imageCollectionView_->insertItemsAtIndexPaths(paths, AAPLCollectionView::kItemAnimationSeconds);
}

void AAPLBrowserWindowController::handleImageFilesRemovedAtIndexPaths(const QSet<IndexPath>& paths) {
  imageCollectionView_->deleteItemsAtIndexPaths(paths, AAPLCollectionView::kItemAnimationSeconds);
}

// The indexes are not needed: the queued reload rebuilds every section anyway.
void AAPLBrowserWindowController::handleTagsInsertedInCollectionAtIndexes(const QList<int>& indexes) {
  (void)indexes;
  if (!autoUpdateResponseSuspended_) scheduleReload();
}

void AAPLBrowserWindowController::registerForCollectionViewDragAndDrop() {
  imageCollectionView_->registerForDraggedURLs();
}

// An absent operation, or any operation other than On and Before, gives "?".
QString AAPLBrowserWindowController::StringFromCollectionViewDropOperation(std::optional<DropOperation> operation) {
  if (operation == DropOperation::On) return QStringLiteral("on");
  if (operation == DropOperation::Before) return QStringLiteral("before");
  return QStringLiteral("?");
}

QString AAPLBrowserWindowController::StringFromCollectionViewIndexPath(const std::optional<IndexPath>& path) {
  if (!path) return QStringLiteral("(nil)");
  return QStringLiteral("(%1,%2)").arg(path->section).arg(path->item);
}

// A drop onto an item is always turned into a drop before it, and every drop is offered as a copy.
// proposedPath is dereferenced without a null check.
Qt::DropAction AAPLBrowserWindowController::validateDrop(AAPLCollectionView*, const QMimeData*, IndexPath* proposedPath,
                                                         DropOperation* proposedOperation) {
  const QString pathText = StringFromCollectionViewIndexPath(*proposedPath);
  QString text = QStringLiteral("Validate drop %1 item at indexPath=%2")
                     .arg(StringFromCollectionViewDropOperation(*proposedOperation), pathText);
  if (*proposedOperation == DropOperation::On) {
    *proposedOperation = DropOperation::Before;
    text += QStringLiteral(" -- changed to drop before %1").arg(pathText);
  }
  showStatus(text);
  return Qt::CopyAction;
}

bool AAPLBrowserWindowController::acceptDrop(AAPLCollectionView*, const QMimeData* data, const IndexPath& path,
                                             DropOperation operation) {
  const QList<QUrl> urls = droppedFileURLs(data);
  showStatus(QStringLiteral("Accept drop of %1 items from %2, %3 item at indexPath=%4")
                 .arg(urls.size())
                 .arg(QStringLiteral("elsewhere"), StringFromCollectionViewDropOperation(operation),
                      StringFromCollectionViewIndexPath(path)));
  // Auto-update is suspended so that insertImageFile's own signals are not mirrored into the view.
  // The inserted items are passed to the view once, after the loop.
  suspendAutoUpdateResponse();
  const QString folder = QDir::cleanPath(imageCollection_->rootURL().toLocalFile());
  // Ungrouped, the files go in where they were dropped, in the order they were dragged.
  int dropIndex = groupByTag_ ? int(imageCollection_->imageFiles().size())
                              : std::clamp(path.item, 0, int(imageCollection_->imageFiles().size()));
  QSet<IndexPath> inserted;  // ungrouped: the view's new items
  int insertedCount = 0;
  QStringList notImages, unreadableNames;
  struct CopyError {
    QString name, text;
  };
  QList<CopyError> errors;
  for (const QUrl& url : urls) {
    // A URL the collection already lists is skipped without being reported.
    if (imageCollection_->imageFileForURL(url)) continue;
    const QString source = QDir::cleanPath(url.toLocalFile());
    const QString name = QFileInfo(source).fileName();
    if (!namesItsFile(url)) {
      unreadableNames << name;
      continue;
    }
    if (!isListableImage(source)) {
      notImages << name;
      continue;
    }
    const QString destination = folder + QLatin1Char('/') + name;
    QString errorText;
    // A file that fails to copy is recorded and the loop goes on with the rest; only the first
    // error is shown in the alert below.
    if (!zuvo::copyFileKeepingTags(source, destination, &errorText)) {
      errors.append({name, errorText});
      continue;
    }
    ImageFileRef file = AAPLImageFile::create(QUrl::fromLocalFile(destination));
    // When no image record can be made, the copy stays in the folder but is not inserted here.
    if (!file) continue;
    imageCollection_->insertImageFile(file, dropIndex);
    inserted.insert({0, dropIndex});
    ++dropIndex;
    ++insertedCount;
  }
  if (insertedCount > 0) {
    // Grouped, the data source places each file by its tags: the sections are made again.
    if (groupByTag_) imageCollectionView_->reloadData();
    else imageCollectionView_->insertItemsAtIndexPaths(inserted, AAPLCollectionView::kItemAnimationSeconds);
  }
  QStringList refusals;
  if (!notImages.isEmpty())
    refusals << QStringLiteral("Not copied, not an image file: %1").arg(notImages.join(QStringLiteral(", ")));
  if (!unreadableNames.isEmpty())
    refusals << QStringLiteral("Not copied, the file name is not valid UTF-8 (rename the file): %1")
                    .arg(unreadableNames.join(QStringLiteral(", ")));
  if (!refusals.isEmpty()) showStatus(refusals.join(QStringLiteral("; ")));
  if (!errors.isEmpty())
    zuvo::showAlert(QStringLiteral("“%1” could not be copied into “%2”.").arg(errors.first().name, QFileInfo(folder).fileName()),
                    errors.first().text, {QStringLiteral("Ok")}, window_.get());
  // Auto-update resumes only after the view has been told of the inserted items. The result is
  // true when at least one file was inserted.
  resumeAutoUpdateResponse();
  return insertedCount > 0;
}

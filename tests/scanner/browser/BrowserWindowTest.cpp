// The browser window on a folder of real JPEG files, shown offscreen and used through its
// view, its controls and drop events.
#include "scanner/ImageFixtures.h"
#include "support/AlertLog.h"
#include "scanner/browser/BrowserWindowPeer.h"
#include "scanner/ImageBrowser/Model/ImageCollectionPeer.h"
#include "scanner/ImageWindow/ImageWindowPeer.h"
#include "support/JsonLines.h"
#include "scanner/ImageBrowser/Layouts/LayoutTestContext.h"
#include "support/TestSupport.h"
#include "platform/core/TestHooks.h"
#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"
#include "scanner/ImageBrowser/Layouts/AAPLSlideLayout.h"
#include "scanner/ImageBrowser/Layouts/AAPLWrappedLayout.h"
#include "scanner/ImageBrowser/Model/FileTags.h"
#include "scanner/ImageBrowser/Views/AAPLHeaderView.h"
#include "scanner/ImageBrowser/Views/AAPLSlide.h"
#include "scanner/ImageBrowser/Views/AAPLSlideTableBackgroundView.h"
#include "scanner/ImageWindow/ImageView.h"
#include "scanner/ImageWindow/ImageWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace test = zuvo::test;

namespace {

// Each test gets a Documents folder with three pages, a separate folder for files to copy or drop
// in, and a fresh alert log; the window is made only by open().
class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::makeTempDir(QStringLiteral("browser")) + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(folder_));
    outside_ = test::makeTempDir(QStringLiteral("outside"));
    alertLog_ = test::makeTempDir(QStringLiteral("alerts")) + QStringLiteral("/alerts.jsonl");
    zuvo::testhooks::setAlertLogFile(alertLog_);
    for (const char* name : {"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"}) ASSERT_TRUE(writePage(folder_, name));
  }
  void TearDown() override {
    controller_.reset();
    zuvo::testhooks::setAlertLogFile(QString());
    // Openers set by tests capture their locals by reference; resetting it keeps later slides from
    // calling one whose locals have gone.
    AAPLSlide::setImageWindowOpener(nullptr);
  }

  static bool writePage(const QString& folder, const QString& name, QSize size = QSize(400, 566)) {
    return test::writeTestImage(folder + QLatin1Char('/') + name, size);
  }

  // The size is set before the window is shown; the frames the tests expect, such as x = 790 for
  // the fourth slot, depend on this width.
  AAPLBrowserWindowController* open() {
    controller_ = std::make_unique<AAPLBrowserWindowController>(QUrl::fromLocalFile(folder_));
    controller_->window()->resize(1300, 800);
    controller_->showWindow();
    return controller_.get();
  }
  AAPLCollectionView* view() const { return BrowserWindowPeer::imageCollectionView(*controller_); }

  // A count alone is not enough: slides may still be moving, and positions are checked after.
  bool settled(int items, int section = 0) const {
    return view()->numberOfItemsInSection(section) == items && !view()->isAnimating();
  }
  QStringList names(int section = 0) const {
    QStringList list;
    for (int i = 0; i < view()->numberOfItemsInSection(section); ++i)
      list << view()->itemAtIndexPath({section, i})->imageFile()->filename();
    return list;
  }
  QString status() const { return BrowserWindowPeer::statusTextField(*controller_)->text(); }

  // Events go straight to the viewport, with no real pointer. With twice set, a double-click event
  // takes the place of the press, as the second click of a pair arrives.
  void click(const QPoint& viewportPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool twice = false) {
    QWidget* target = view()->viewport();
    const QPointF global = target->mapToGlobal(QPointF(viewportPoint));
    QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(viewportPoint), global,
                      Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(viewportPoint), global, Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(target, &release);
  }
  // A point of the slide in viewport coordinates, at an offset from its top-left corner.
  QPoint pointIn(const IndexPath& path, QPointF offset = QPointF(125, 125)) const {
    // Item coordinates go through the scene to the viewport; the default (125, 125) is the centre
    // of a 250 by 250 slide.
    return view()->mapFromScene(view()->itemAtIndexPath(path)->mapToScene(offset));
  }

  // A drop of these files delivered as the window system does, at a viewport point.
  bool drop(const QStringList& paths, const QPoint& at) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    return dropURLs(urls, at);
  }
  // An enter event comes first so the view has seen the drag before the drop; the result is
  // whether the drop was accepted.
  bool dropURLs(const QList<QUrl>& urls, const QPoint& at) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view()->viewport(), &enter);
    QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view()->viewport(), &event);
    return event.isAccepted();
  }

  QString folder_, outside_, alertLog_;
  std::unique_ptr<AAPLBrowserWindowController> controller_;
};

TEST_F(BrowserWindowTest, OpensWithEveryPageAndFollowsTheFolder) {
  open();
  EXPECT_EQ(controller_->window()->windowTitle(), "Documents");
  // Kind 3 is the menu's fourth entry, "Wrapped", the layout the window opens with.
  EXPECT_EQ(controller_->layoutKind(), 3);
  EXPECT_FALSE(controller_->groupByTag());
  // No Refresh: the folder is listed when the window opens.
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  EXPECT_EQ(names(), (QStringList{"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"}));
  ASSERT_TRUE(test::waitUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (view()->itemAtIndexPath({0, i})->imageFile()->previewImage().isNull()) return false;
    return true;
  }));
  // Previews are scaled to a height of 250, the slide's size.
  EXPECT_EQ(view()->itemAtIndexPath({0, 0})->imageFile()->previewImage().height(), 250);

  // A text file is not listed; a copied-in image appears after the others.
  ASSERT_TRUE(test::writeFile(folder_ + "/notes.txt", "not a page"));
  ASSERT_TRUE(writePage(outside_, "Scan 1.jpeg"));
  ASSERT_TRUE(QFile::copy(outside_ + "/Scan 1.jpeg", folder_ + "/Scan 1.jpeg"));
  ASSERT_TRUE(test::waitUntil([&] { return settled(4); }, 15s));
  // New pages go to the end, not to their place by name.
  EXPECT_EQ(names().last(), "Scan 1.jpeg");
  // Slots are 260 apart from x = 10: the fourth slot is 10 + 3 × 260 = 790.
  EXPECT_EQ(view()->frameForItemAtIndexPath({0, 3}), QRectF(790, 10, 250, 250));

  QFile::remove(folder_ + "/Scan 2.jpeg");
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }, 15s));
  EXPECT_EQ(names(), (QStringList{"Scan 0.jpeg", "Scan 10.jpeg", "Scan 1.jpeg"}));
  // With Scan 2 gone, Scan 10 moves to the second slot, 10 + 260 = 270.
  EXPECT_EQ(view()->frameForItemAtIndexPath({0, 1}), QRectF(270, 10, 250, 250));
  EXPECT_EQ(view()->itemAtIndexPath({0, 1})->pos(), QPointF(270, 10));  // the move has ended
}

TEST_F(BrowserWindowTest, SelectionByClicksAndItsStatus) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  // A plain click replaces the selection; a Control click adds to it.
  click(pointIn({0, 0}));
  EXPECT_EQ(view()->selectionIndexPaths(), (QList<IndexPath>{{0, 0}}));
  EXPECT_EQ(status(), "1 items selected");
  // A selected slide carries a blue border view; deselected, it has none.
  EXPECT_EQ(view()->itemAtIndexPath({0, 0})->borderView()->borderColor(), zuvo::slides::selectionBlue());
  click(pointIn({0, 2}), Qt::ControlModifier);
  EXPECT_EQ(status(), "2 items selected");
  EXPECT_EQ(view()->selectionIndexPaths(), (QList<IndexPath>{{0, 0}, {0, 2}}));
  // 5 points inside a slide's edge is its margin: the click reaches the background.
  click(pointIn({0, 1}, QPointF(5, 125)));
  EXPECT_EQ(status(), "0 items selected");
  EXPECT_TRUE(view()->selectionIndexPaths().isEmpty());
  EXPECT_EQ(view()->itemAtIndexPath({0, 0})->borderView(), nullptr);
  view()->selectAll();
  EXPECT_EQ(status(), "3 items selected");

  // Double clicks open one window per file; the second brings it to the front.
  int opened = 0;
  std::vector<std::unique_ptr<QWidget>> windows;
  // Counts each call and hands back a plain titled window, so what the slide asks for can be seen
  // without a real image window.
  AAPLSlide::setImageWindowOpener([&](const QString& path) {
    ++opened;
    windows.push_back(std::make_unique<QWidget>());
    windows.back()->setWindowTitle(path);
    windows.back()->show();
    return windows.back().get();
  });
  view()->deselectAll();
  click(pointIn({0, 1}), Qt::NoModifier, true);
  // The second double click finds the first window still shown, so the count stays at 1.
  click(pointIn({0, 1}), Qt::NoModifier, true);
  ASSERT_EQ(opened, 1);
  EXPECT_EQ(windows[0]->windowTitle(), folder_ + "/Scan 2.jpeg");
  EXPECT_TRUE(view()->selectionIndexPaths().isEmpty());  // the second click selects nothing
  // Destroying the window lets the slide see that its window has gone.
  windows.clear();
  click(pointIn({0, 1}), Qt::NoModifier, true);
  EXPECT_EQ(opened, 2);  // that window had gone
}

// The browser's own opener: the single-image window of the file, once per file.
TEST_F(BrowserWindowTest, DoubleClickOpensTheImageWindowOfThatPageOnce) {
  // Every top-level ImageWindow in the application, so extra windows are seen as well.
  const auto imageWindows = [] {
    QList<ImageWindow*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<ImageWindow*>(w)) windows << window;
    return windows;
  };
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  click(pointIn({0, 1}), Qt::NoModifier, true);
  QList<ImageWindow*> windows = imageWindows();
  ASSERT_EQ(windows.size(), 1);
  // A guarded pointer becomes null when the window is deleted after closing, which is how the test
  // waits for it.
  QPointer<ImageWindow> first = windows[0];
  EXPECT_EQ(first->filePath(), folder_ + "/Scan 2.jpeg");
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(ImageWindowPeer::imageView(*first)->image().isNull());
  // The slide keeps the window it opened, and uses it on the next double click.
  EXPECT_EQ(BrowserWindowPeer::imageWindow(*view()->itemAtIndexPath({0, 1})), first.data());

  // Minimised, it comes back to the front on the next double click: no second window.
  first->showMinimized();
  click(pointIn({0, 1}), Qt::NoModifier, true);
  EXPECT_EQ(imageWindows(), QList<ImageWindow*>{first.data()});
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->isMinimized());

  // Another page has a window of its own; a closed window is opened anew.
  click(pointIn({0, 0}), Qt::NoModifier, true);
  ASSERT_EQ(imageWindows().size(), 2);
  first->close();
  ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));
  click(pointIn({0, 1}), Qt::NoModifier, true);
  windows = imageWindows();
  ASSERT_EQ(windows.size(), 2);
  // The new window belongs to slide 1 and appears once, next to the one of slide 0.
  EXPECT_EQ(windows.count(BrowserWindowPeer::imageWindow(*view()->itemAtIndexPath({0, 1}))), 1);
  for (ImageWindow* w : windows) w->close();
  // Opening windows raises no alert.
  EXPECT_TRUE(test::readJsonLines(alertLog_).isEmpty());
}

TEST_F(BrowserWindowTest, EachLayoutPlacesTheSlidesWhereItSays) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  const QSizeF viewport(view()->viewport()->size());
  // A view with one section of three items and the same viewport size, on which each expected
  // layout is computed on its own for comparison.
  test::FakeCollectionView same({3}, viewport);
  // Ends on 1 again to check that switching back from the wrapped layout places the slides anew.
  for (int kind : {0, 1, 2, 3, 1}) {
    BrowserWindowPeer::layoutMenu(*controller_)->setCurrentIndex(kind);
    // setCurrentIndex alone does not emit activated, so it is emitted as a user's choice would.
    emit BrowserWindowPeer::layoutMenu(*controller_)->activated(kind);
    ASSERT_EQ(controller_->layoutKind(), kind);
    ASSERT_TRUE(test::waitUntil([&] { return !view()->isAnimating(); }));
    std::unique_ptr<CollectionLayout> expected;
    // Kind 2 has no expected layout: scattered positions are only checked to lie in the box.
    if (kind == 0) expected = std::make_unique<AAPLCircularLayout>();
    if (kind == 1) expected = std::make_unique<AAPLLoopLayout>();
    if (kind == 3) expected = std::make_unique<AAPLWrappedLayout>();
    // Only the wrapped layout scrolls.
    EXPECT_EQ(view()->collectionViewLayout()->scrolls(), kind == 3);
    for (int i = 0; i < 3; ++i) {
      const QPointF at = view()->itemAtIndexPath({0, i})->pos();
      if (expected) {
        expected->setCollectionView(&same);
        expected->prepareLayout();
        const QRectF frame = expected->layoutAttributesForItemAtIndexPath({0, i})->frame;
        EXPECT_NEAR(at.x(), frame.x(), 1e-9) << kind << " " << i;
        EXPECT_NEAR(at.y(), frame.y(), 1e-9) << kind << " " << i;
      } else {  // scatter: inside the box
        // A scattered 250 by 250 slide must lie inside the viewport with 10 points kept free on
        // each side.
        EXPECT_TRUE(QRectF(10, 10, viewport.width() - 20, viewport.height() - 20).contains(QRectF(at, QSizeF(250, 250))));
      }
      // Stacking follows the item index.
      EXPECT_EQ(view()->itemAtIndexPath({0, i})->zValue(), i);
    }
  }
  // A kind outside 0 to 3 is kept but leaves the layout in place.
  CollectionLayout* before = view()->collectionViewLayout();
  // A value outside 0 to 3 is stored but the current layout object stays.
  controller_->setLayoutKind(7);
  EXPECT_EQ(controller_->layoutKind(), 7);
  EXPECT_EQ(view()->collectionViewLayout(), before);
}

TEST_F(BrowserWindowTest, GroupingByTagShowsSectionsAndFollowsTagChanges) {
  // Tags need user attributes on the file system; without them the test is skipped.
  if (!test::setTags(folder_ + "/Scan 2.jpeg", "Red")) GTEST_SKIP() << "no user attributes here";
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  // The loop layout is set first to show that grouping switches to wrapped.
  controller_->setLayoutKind(1);
  BrowserWindowPeer::groupByTagCheckBox(*controller_)->click();
  ASSERT_TRUE(controller_->groupByTag());
  EXPECT_EQ(controller_->layoutKind(), 3);  // grouping shows the wrapped layout
  EXPECT_EQ(BrowserWindowPeer::layoutMenu(*controller_)->currentText(), "Wrapped");
  ASSERT_EQ(view()->numberOfSections(), 2);
  // The tagged section comes first, the untagged one last.
  EXPECT_EQ(names(0), QStringList{"Scan 2.jpeg"});
  EXPECT_EQ(names(1), (QStringList{"Scan 0.jpeg", "Scan 10.jpeg"}));
  auto text = [&](ElementKind kind, int section) {
    return view()->supplementaryView(kind, section)->titleTextField()->text();
  };
  EXPECT_EQ(text(ElementKind::SectionHeader, 0), "Red");
  EXPECT_EQ(text(ElementKind::SectionFooter, 0), "1 image files tagged \"Red\"");
  EXPECT_EQ(text(ElementKind::SectionHeader, 1), "(Untagged)");
  EXPECT_EQ(text(ElementKind::SectionFooter, 1), "2 image files have no tags assigned");
  // The header takes the space above the first slide, which sits at y = 49; the footer follows 10
  // points below the slide, at 49 + 250 + 10 = 309.
  EXPECT_EQ(view()->frameForItemAtIndexPath({0, 0}), QRectF(10, 49, 250, 250));
  EXPECT_EQ(view()->supplementaryView(ElementKind::SectionFooter, 0)->pos(), QPointF(0, 309));

  // A new tag on a file, seen by the next scan, makes a new section (not notified by itself).
  ASSERT_TRUE(test::setTags(folder_ + "/Scan 10.jpeg", "Blue"));
  // Paired with refresh below, so the rescan takes the file's new tag.
  ASSERT_TRUE(test::touchLater(folder_ + "/Scan 10.jpeg", 5));
  controller_->refresh();
  ASSERT_TRUE(test::waitUntil([&] { return view()->numberOfSections() == 3 && !view()->isAnimating(); }, 15s));
  // Blue now comes first; the untagged section moves to index 2 with one file left.
  EXPECT_EQ(text(ElementKind::SectionHeader, 0), "Blue");
  EXPECT_EQ(names(0), QStringList{"Scan 10.jpeg"});
  EXPECT_EQ(text(ElementKind::SectionFooter, 2), "1 image files have no tags assigned");

  // Another layout turns grouping off first.
  controller_->setLayoutKind(0);
  // Changing the layout clears grouping and its check box, and the slides go back to one section.
  EXPECT_FALSE(controller_->groupByTag());
  EXPECT_FALSE(BrowserWindowPeer::groupByTagCheckBox(*controller_)->isChecked());
  EXPECT_EQ(view()->numberOfSections(), 1);
  EXPECT_EQ(view()->numberOfItemsInSection(0), 3);
}

TEST_F(BrowserWindowTest, GroupedWithoutTagsHasOneUntaggedSection) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  controller_->setGroupByTag(true);
  ASSERT_EQ(view()->numberOfSections(), 1);
  EXPECT_EQ(view()->supplementaryView(ElementKind::SectionHeader, 0)->titleTextField()->text(), "(Untagged)");
  EXPECT_EQ(view()->supplementaryView(ElementKind::SectionFooter, 0)->titleTextField()->text(),
            "3 image files have no tags assigned");
  // Setting the value again leaves the single section as it was.
  controller_->setGroupByTag(true);  // the same value: nothing happens
  EXPECT_EQ(view()->numberOfSections(), 1);
}

TEST_F(BrowserWindowTest, DropsCopyImagesWithTheirTagsAndRefuseTheRest) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  ASSERT_TRUE(writePage(outside_, "A.jpeg"));
  ASSERT_TRUE(writePage(outside_, "B.jpeg"));
  // Where tags cannot be set, the copied tags are not checked below.
  const bool tagged = test::setTags(outside_ + "/A.jpeg", "Green,Red");

  // Proposed on item 2: made a drop before it.
  IndexPath proposed{0, 2};
  DropOperation operation = DropOperation::On;
  EXPECT_EQ(controller_->validateDrop(view(), nullptr, &proposed, &operation), Qt::CopyAction);
  EXPECT_EQ(operation, DropOperation::Before);
  EXPECT_EQ(status(), "Validate drop on item at indexPath=(0,2) -- changed to drop before (0,2)");
  // The second call proposes Before itself, so the status reports no change.
  controller_->validateDrop(view(), nullptr, &proposed, &operation);
  EXPECT_EQ(status(), "Validate drop before item at indexPath=(0,2)");

  // Two files dropped on the second slide: copied, in the order they were dragged.
  ASSERT_TRUE(drop({outside_ + "/A.jpeg", outside_ + "/B.jpeg"}, pointIn({0, 1})));
  EXPECT_TRUE(status().startsWith("Accept drop of 2 items from elsewhere, before item at indexPath=(0,1)")) << status().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return settled(5); }));
  EXPECT_EQ(names(), (QStringList{"Scan 0.jpeg", "A.jpeg", "B.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"}));
  EXPECT_TRUE(QFile::exists(folder_ + "/B.jpeg"));
  // The copy is byte for byte the dragged file.
  EXPECT_EQ(test::readFile(folder_ + "/A.jpeg"), test::readFile(outside_ + "/A.jpeg"));
  if (tagged) {
    EXPECT_EQ(zuvo::readTagNames(folder_ + "/A.jpeg"), (QStringList{"Green", "Red"}));
  }
  // The watcher's report of the copies changes nothing.
  test::spin(2500ms);
  EXPECT_EQ(view()->numberOfItemsInSection(0), 5);

  // A same-named file: the copy error as a sheet, nothing inserted, the drop refused.
  ASSERT_TRUE(writePage(outside_, "Scan 2.jpeg", QSize(100, 100)));
  const QByteArray before = test::readFile(folder_ + "/Scan 2.jpeg");
  EXPECT_FALSE(drop({outside_ + "/Scan 2.jpeg"}, pointIn({0, 0})));
  ASSERT_TRUE(test::oneAlert(alertLog_, {.message = "“Scan 2.jpeg” could not be copied into “Documents”.",
                                         .informative = "File exists"}));
  EXPECT_EQ(test::readFile(folder_ + "/Scan 2.jpeg"), before);
  EXPECT_EQ(view()->numberOfItemsInSection(0), 5);

  // A text file and a folder are neither copied nor inserted.
  ASSERT_TRUE(test::writeFile(outside_ + "/notes.txt", "text"));
  // A folder is refused though its name ends in .jpeg.
  ASSERT_TRUE(QDir().mkpath(outside_ + "/Folder.jpeg"));
  EXPECT_FALSE(drop({outside_ + "/notes.txt", outside_ + "/Folder.jpeg"}, pointIn({0, 0})));
  EXPECT_EQ(status(), "Not copied, not an image file: notes.txt, Folder.jpeg");
  EXPECT_FALSE(QFile::exists(folder_ + "/notes.txt"));
  EXPECT_FALSE(QFileInfo::exists(folder_ + "/Folder.jpeg"));
  EXPECT_EQ(view()->numberOfItemsInSection(0), 5);
  // A file already shown is skipped without a message.
  EXPECT_FALSE(drop({folder_ + "/A.jpeg"}, pointIn({0, 0})));
  // Only the earlier "could not be copied" alert is in the log.
  EXPECT_EQ(test::readJsonLines(alertLog_).size(), 1);
  // Whatever drop handling suspends of the folder's updates is resumed at the end.
  EXPECT_FALSE(BrowserWindowPeer::autoUpdateResponseSuspended(*controller_));
}

// A name that is not UTF-8 has no QString: its file is never taken for the one whose name
// reads alike (its bytes turned into U+FFFD), and the status says why it was not copied.
TEST_F(BrowserWindowTest, ADroppedFileWhoseNameIsNotUtf8IsRefusedForThatReason) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  // The lookalike is a real file whose name holds U+FFFD, the name a lossy reading of the other
  // file's bytes would give.
  const QString lookalike = outside_ + QString::fromUtf8("/Page \uFFFD.jpeg");
  ASSERT_TRUE(writePage(outside_, "Page.jpeg"));
  ASSERT_TRUE(writePage(outside_, QFileInfo(lookalike).fileName(), QSize(100, 100)));
  const QByteArray latin1 = QFile::encodeName(outside_) + "/Page \xE9.jpeg";
  // Page.jpeg is renamed, as bytes, to a name that is not valid UTF-8.
  ASSERT_EQ(::rename(QFile::encodeName(outside_ + "/Page.jpeg").constData(), latin1.constData()), 0);

  // The URL is built from the raw name bytes, percent encoded with the slashes kept.
  EXPECT_FALSE(dropURLs({QUrl::fromEncoded("file://" + latin1.toPercentEncoding("/"))}, pointIn({0, 0})));
  EXPECT_EQ(status(), QString::fromUtf8("Not copied, the file name is not valid UTF-8 (rename the file): Page \uFFFD.jpeg"));
  // Neither file is copied: the lookalike under the replaced name does not appear in the folder.
  EXPECT_FALSE(QFile::exists(folder_ + QString::fromUtf8("/Page \uFFFD.jpeg")));
  EXPECT_EQ(view()->numberOfItemsInSection(0), 3);
  EXPECT_TRUE(test::readJsonLines(alertLog_).isEmpty());
}

TEST_F(BrowserWindowTest, GroupedDropsLandInTheirTagsSection) {
  if (!test::setTags(folder_ + "/Scan 0.jpeg", "Red")) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(writePage(outside_, "C.jpeg"));
  ASSERT_TRUE(test::setTags(outside_ + "/C.jpeg", "Red"));
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  controller_->setGroupByTag(true);
  ASSERT_TRUE(test::waitUntil([&] { return view()->numberOfSections() == 2 && settled(2, 1); }));
  // The point is in the untagged section, yet C.jpeg, tagged Red, lands in the Red section, ahead
  // of Scan 0.
  ASSERT_TRUE(drop({outside_ + "/C.jpeg"}, pointIn({1, 0})));
  ASSERT_TRUE(test::waitUntil([&] { return settled(2, 0); }));
  EXPECT_EQ(names(0), (QStringList{"C.jpeg", "Scan 0.jpeg"}));
  EXPECT_EQ(names(1), (QStringList{"Scan 10.jpeg", "Scan 2.jpeg"}));
}

TEST_F(BrowserWindowTest, SlidesAreAListOfPagesForAssistiveTechnology) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->text(QAccessible::Name), "Pages");
  ASSERT_EQ(list->childCount(), 3);
  QStringList childNames;
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* child = list->child(i);
    childNames << child->text(QAccessible::Name);
    EXPECT_EQ(child->role(), QAccessible::ListItem);
    EXPECT_EQ(child->parent(), list);
    EXPECT_EQ(list->indexOfChild(child), i);
    // Each child's rectangle is its slide's rectangle on screen.
    EXPECT_EQ(child->rect(), view()->screenRectOf(view()->itemAtIndexPath({0, i})));
    EXPECT_EQ(child->rect().size(), QSize(250, 250));
  }
  EXPECT_EQ(childNames, (QStringList{"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"}));
  QAccessibleInterface* second = list->child(1);
  EXPECT_FALSE(second->state().selected);
  // Press selects only this page and updates the status; toggle below adds page 2 to it.
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(second->state().selected);
  EXPECT_EQ(status(), "1 items selected");
  list->child(2)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(view()->selectionIndexPaths(), (QList<IndexPath>{{0, 1}, {0, 2}}));

  controller_->setGroupByTag(true);
  // Grouping adds the section header and footer to the list's children, around the slides.
  ASSERT_EQ(list->childCount(), 5);  // header, three slides, footer
  EXPECT_EQ(list->child(0)->text(QAccessible::Name), "(Untagged)");
  EXPECT_EQ(list->child(4)->text(QAccessible::Name), "3 image files have no tags assigned");
}

TEST_F(BrowserWindowTest, BackgroundFromASlideAndAFileThatHasGone) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  AAPLSlide* slide = view()->itemAtIndexPath({0, 0});
  // The slide's file becomes the view's background image.
  slide->setCollectionViewBackground();
  EXPECT_EQ(view()->backgroundView()->image(), folder_ + "/Scan 0.jpeg");
  QFile::remove(folder_ + "/Scan 0.jpeg");
  // Drawn as the plain grey, no division by zero.
  QImage canvas(200, 100, QImage::Format_ARGB32);
  QPainter painter(&canvas);
  view()->backgroundView()->drawRect(&painter, QRectF(0, 0, 200, 100));
  painter.end();
  EXPECT_EQ(QColor(canvas.pixel(100, 50)).rgb(), zuvo::slides::backgroundGrey().rgb());
  slide->clearCollectionViewBackground();
  // Clearing leaves the background with no image path.
  EXPECT_TRUE(view()->backgroundView()->image().isEmpty());
}

TEST_F(BrowserWindowTest, SlideStateChangesRedrawOnlyWhenTheyChange) {
  AAPLSlide slide;
  slide.setHighlightState(0);
  slide.setSelected(false);
  // Setting a fresh slide to the state it already has asks for no redraw.
  EXPECT_EQ(slide.displayRequests(), 0);
  slide.setSelected(true);
  EXPECT_EQ(slide.displayRequests(), 1);
  ASSERT_NE(slide.borderView(), nullptr);
  // The selection border sits 8 points inside the slide.
  EXPECT_EQ(slide.borderView()->pos(), QPointF(8, 8));
  slide.setHighlightState(3);
  EXPECT_EQ(slide.borderView()->borderColor(), zuvo::slides::redColor());
  slide.setHighlightState(2);
  EXPECT_EQ(slide.borderView(), nullptr);
  slide.setHighlightState(2);
  // Three requests in all: one for selecting, two for the changed highlight states, none for state
  // 2 set again.
  EXPECT_EQ(slide.displayRequests(), 3);
  // No file: a double click opens nothing.
  int opened = 0;
  // The opener counts calls and returns no window; a slide with no file must not call it.
  AAPLSlide::setImageWindowOpener([&](const QString&) -> QWidget* { return ++opened, nullptr; });
  slide.openImageFile();
  EXPECT_EQ(opened, 0);
}

TEST_F(BrowserWindowTest, ControlsAreThereUnderTheirTexts) {
  open();
  for (const char* text : {"Refresh", "Delete", "Upload", "Cancel"}) EXPECT_NE(BrowserWindowPeer::button(*controller_, text), nullptr) << text;
  EXPECT_EQ(BrowserWindowPeer::layoutMenu(*controller_)->accessibleName(), "Layout");
  QStringList items;
  for (int i = 0; i < BrowserWindowPeer::layoutMenu(*controller_)->count(); ++i) items << BrowserWindowPeer::layoutMenu(*controller_)->itemText(i);
  EXPECT_EQ(items, (QStringList{"Circular", "Loop", "Scatter", "Wrapped"}));
  EXPECT_EQ(BrowserWindowPeer::groupByTagCheckBox(*controller_)->text(), "Group by Tag");
  EXPECT_FALSE(BrowserWindowPeer::progressIndicator(*controller_)->isVisible());
  EXPECT_FALSE(BrowserWindowPeer::uploadingStatus(*controller_)->isVisible());
  EXPECT_FALSE(BrowserWindowPeer::uploadingStatus(*controller_)->text().isEmpty());
  // The browser window has no maximise button.
  EXPECT_FALSE(controller_->window()->windowFlags() & Qt::WindowMaximizeButtonHint);
  // An empty index path prints as "(nil)", an empty drop operation as "?".
  EXPECT_EQ(AAPLBrowserWindowController::StringFromCollectionViewIndexPath(std::nullopt), "(nil)");
  EXPECT_EQ(AAPLBrowserWindowController::StringFromCollectionViewDropOperation(std::nullopt), "?");
  // Closing stops following the folder.
  ASSERT_TRUE(test::waitUntil([&] { return settled(3); }));
  controller_->window()->close();
  // Closing the window stops the collection watching the folder; a page added after is not listed
  // even 2.5 s later.
  EXPECT_FALSE(ImageCollectionPeer::isWatchingFolder(*BrowserWindowPeer::imageCollection(*controller_)));
  ASSERT_TRUE(writePage(folder_, "Scan 3.jpeg"));
  test::spin(2500ms);
  EXPECT_EQ(view()->numberOfItemsInSection(0), 3);
}

}  // namespace

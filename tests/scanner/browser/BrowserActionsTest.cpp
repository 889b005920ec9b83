// The browser's delete, upload and cancel on the scan folder, shown offscreen, against the fake
// document server, with the PDF read back by poppler.
#include "scanner/ImageFixtures.h"
#include "platform/core/TestHooks.h"
#include "scanner/GlobalData.h"
#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"
#include "support/AlertLog.h"
#include "scanner/browser/BrowserWindowPeer.h"
#include "support/FakeDocumentServer.h"
#include "support/JsonLines.h"
#include "support/ScanUploadCheck.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zuvo::test;

namespace {

// Sent with every request; the status bodies end with "&token=" followed by this value.
const QString kToken = QStringLiteral("B-77");
// Only requests to this path are counted as upload or status bodies.
const QByteArray kPath = "/upload";

// Every test gets a fresh alert log, an emptied scan folder and its own fake server; the
// controller is built only when a test calls open().
class BrowserActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alertLog = makeTempDir(QStringLiteral("alerts")) + QStringLiteral("/alerts.jsonl");
    zuvo::testhooks::setAlertLogFile(alertLog);
    // The folder is the global scan document path, so the controller and the test work on the same
    // directory; it is removed and made again to drop anything an earlier case left.
    folder = QDir::cleanPath(GlobalData::sharedGlobalData().getScanDocumentPath());
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  void TearDown() override {
    // The controller goes first, while the alert hook and the global token and URL it was given
    // are still set.
    controller.reset();
    zuvo::testhooks::setAlertLogFile({});
    zuvo::testhooks::setAlertAnswer({});
    GlobalData::sharedGlobalData().token_scan_doc.reset();
    GlobalData::sharedGlobalData().upload_url_scan_doc.reset();
  }
  // Lets a table of cases run each one as a new test: the old server is replaced, with its journal
  // of requests, and the folder and alert log are made afresh.
  void restart() {
    TearDown();
    server = std::make_unique<FakeDocumentServer>();
    SetUp();
  }

  // The window on the scan folder with these pages, once it lists them all.
  void open(const QStringList& names, const QList<FakeReply>& replies = {FakeReply{.status = 200}}) {
    for (const QString& name : names) ASSERT_TRUE(writeTestImage(folder + "/" + name, QSize(120, 170)));
    // The replies answer the upload route's requests in turn; the cases with two replies rely on
    // this to let the upload through and then refuse the status.
    ASSERT_TRUE(server->route("POST /upload", replies));
    ASSERT_TRUE(server->start());
    // The token and the upload URL must be in place before the controller is built.
    GlobalData::sharedGlobalData().token_scan_doc = kToken;
    GlobalData::sharedGlobalData().upload_url_scan_doc = server->url(QStringLiteral("/upload"));
    controller = std::make_unique<AAPLBrowserWindowController>(QUrl::fromLocalFile(folder));
    controller->showWindow();
    // Waits until every page is listed and the view has stopped moving, so a test never acts on a
    // partial list.
    ASSERT_TRUE(listed(int(names.size())));
  }
  // True once section 0 holds n slides and nothing animates, checked for up to 15 s.
  bool listed(int n) const {
    return waitUntil([&] {
      return BrowserWindowPeer::imageCollectionView(*controller)->numberOfItemsInSection(0) == n &&
             !BrowserWindowPeer::imageCollectionView(*controller)->isAnimating();
    }, 15s);
  }
  QList<QJsonObject> alerts() const { return readJsonLines(alertLog); }
  // Waits for at least n lines in the alert log, each line one alert.
  bool waitForAlerts(int n) const {
    return waitUntil([&] { return alerts().size() >= n; }, 15s);
  }
  QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
  QList<QByteArray> bodies() const {
    QList<QByteArray> list;
    for (const JournaledRequest& r : server->requestsTo(kPath)) list << r.body;
    return list;
  }

  QString alertLog, folder;
  std::unique_ptr<FakeDocumentServer> server = std::make_unique<FakeDocumentServer>();
  std::unique_ptr<AAPLBrowserWindowController> controller;
};

// The browser's order: Scan 10 comes after Scan 2, while files() below sorts by name and puts it
// first.
const QStringList kThree{"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"};

}  // namespace

TEST_F(BrowserActionsTest, DeleteAsksAndRemovesOnlyOnAnExplicitDelete) {
  const struct {
    const char* name;
    QSet<IndexPath> selection;
    QString answer;
    QString message, informative;
    QStringList left;
  } cases[] = {
      {"cancelled", {{0, 1}}, "Cancel", "Delete document?",
       "This document will be deleted. This action cannot be undone.", kThree},
      {"no answer named", {{0, 0}, {0, 1}}, {}, "Delete 2 documents?",
       "These documents will be deleted. This action cannot be undone.", kThree},
      {"three confirmed", {{0, 0}, {0, 1}, {0, 2}}, "Delete", "Delete 3 documents?",
       "These documents will be deleted. This action cannot be undone.", {}},
      {"one of three", {{0, 2}}, "Delete", "Delete document?",
       "This document will be deleted. This action cannot be undone.", {"Scan 0.jpeg", "Scan 2.jpeg"}},
  };
  // Each case starts from a new server, folder and window, so deletions of one case cannot reach
  // the next.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    restart();
    open(kThree);
    // The logged sheet answers with this button; an empty answer names none and, as the second
    // case expects, deletes nothing.
    zuvo::testhooks::setAlertAnswer(k.answer);
    // Selection paths are {section, item} in the browser's order: {0, 2} is Scan 10.jpeg.
    BrowserWindowPeer::imageCollectionView(*controller)->setSelectionIndexPaths(k.selection);
    controller->delete_item();
    // Exactly one alert with these texts, both buttons and the warning style; the message counts
    // the selection, "Delete 2 documents?" for two paths.
    ASSERT_TRUE(oneAlert(alertLog, {.message = k.message,
                                    .informative = k.informative,
                                    .buttons = QStringList{"Delete", "Cancel"},
                                    .style = "warning"}));
    QStringList left = k.left;
    // Sorted to match files(), which lists by name: after deleting {0, 2} the folder holds "Scan
    // 0.jpeg" and "Scan 2.jpeg".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files(), left);
    // The view follows the folder.
    EXPECT_TRUE(listed(int(k.left.size())));
    // Deleting never reaches the document server.
    EXPECT_TRUE(server->requests().isEmpty());
  }
}

TEST_F(BrowserActionsTest, DeleteWithoutSelectionOnlySaysSo) {
  open(kThree);
  controller->delete_item();
  // No sheet with a Delete button here, only a Close, and the files stay.
  ASSERT_TRUE(oneAlert(alertLog, {.message = "No document(s) selected.", .buttons = QStringList{"Close"}}));
  EXPECT_EQ(files().size(), 3);
}

TEST_F(BrowserActionsTest, UploadSendsThePagesInTheBrowsersOrderThenCompletedAndCloses) {
  // The first reply waits 1 s so the progress can be watched while the upload is out; the second
  // answers the status.
  open(kThree, {FakeReply{.status = 200, .delaySeconds = 1}, FakeReply{.status = 200}});
  // A page that arrives while the browser is open is a page too.
  ASSERT_TRUE(writeTestImage(folder + "/Scan 11.jpeg", QSize(120, 170)));
  // The view has picked up Scan 11, so four pages go up.
  ASSERT_TRUE(listed(4));
  controller->upload();
  EXPECT_FALSE(BrowserWindowPeer::button(*controller, "Upload")->isEnabled());
  // With the button disabled, this second call must not start another upload; checkUploadOfPages
  // below counts what was sent.
  controller->upload();  // ignored while the first runs
  // While the server takes its time, the bar shows the whole body sent.
  QProgressBar* bar = BrowserWindowPeer::progressIndicator(*controller);
  ASSERT_TRUE(server->waitForRequests(1));
  // The bar's maximum is set and reached while the reply is still held back, so the whole body
  // left before the answer came.
  EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(BrowserWindowPeer::uploadingStatus(*controller)->isVisible());
  ASSERT_TRUE(waitForAlerts(1));
  EXPECT_FALSE(bar->isVisible());
  // Leaves time for any late request before the journal is checked.
  spin(300ms);
  QStringList pages;
  // The expected order is the browser's: 0, 2, 10, then the page that arrived last.
  for (const char* name : {"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg", "Scan 11.jpeg"}) pages << folder + "/" + name;
  // An empty string means the upload matched these pages, the path and the token.
  EXPECT_EQ(checkUploadOfPages(*server, kPath, kToken, pages), "");
  ASSERT_TRUE(oneAlert(alertLog, {.message = "", .informative = "File upload completed."}));
  // Only a completed upload closes the window; the failure cases below keep it open.
  EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(BrowserActionsTest, PageGoneJustBeforeTheUploadIsSkipped) {
  open(kThree);
  // Removed after listing, so the browser still holds three pages and the upload has to find the
  // gap itself.
  ASSERT_TRUE(QFile::remove(folder + "/Scan 2.jpeg"));  // the view has not heard of it yet
  controller->upload();
  ASSERT_TRUE(waitForAlerts(1));
  EXPECT_EQ(checkUploadOfPages(*server, kPath, kToken, {folder + "/Scan 0.jpeg", folder + "/Scan 10.jpeg"}), "");
  EXPECT_EQ(alerts()[0]["informative"].toString(), "File upload completed.");
}

TEST_F(BrowserActionsTest, UploadProblemsKeepTheWindowOpen) {
  const struct {
    const char* name;
    QStringList pages;
    QList<FakeReply> replies;
    // Each status body is checked as "Status=" plus the status plus "&token=" plus kToken.
    QList<QByteArray> statuses;  // after the upload, when one was sent
    bool uploaded;
    QString message, informative;
  } cases[] = {
      // A failed upload sends no status.
      {"upload refused", kThree, {FakeReply{.status = 500}}, {}, true, "An error occurred while uploading document : ", ""},
      {"status refused", kThree, {FakeReply{.status = 200}, FakeReply{.status = 500}}, {"Completed"}, true, "",
       "An error occurred while sending status"},
      {"empty folder", {}, {FakeReply{.status = 200}}, {}, false, "No document(s) available to upload", ""},
      {"a page that cannot be read", {"Scan 0.jpeg", "Scan 1.jpeg"}, {FakeReply{.status = 200}}, {}, false,
       "The page \u201cScan 1.jpeg\u201d cannot be read. Nothing was sent.", "Cannot read the page "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    restart();
    open(k.pages, k.replies);
    // Only the unreadable-page case has two pages; Scan 1 is overwritten after listing, so it is
    // still listed but cannot be decoded.
    if (k.pages.size() == 2) {
      ASSERT_TRUE(writeFile(folder + "/Scan 1.jpeg", "not a picture"));
    }
    controller->upload();
    ASSERT_TRUE(waitForAlerts(1));
    spin(300ms);
    const QList<QByteArray> sent = bodies();
    // The upload body, when sent, comes first and the statuses after it: "status refused" expects
    // 1 + 1 = 2 bodies, with sent[1] being "Status=Completed&token=B-77".
    ASSERT_EQ(sent.size(), (k.uploaded ? 1 : 0) + k.statuses.size());
    for (qsizetype i = 0; i < k.statuses.size(); ++i)
      EXPECT_EQ(sent[1 + i], "Status=" + k.statuses[i] + "&token=" + kToken.toUtf8());
    // Only the start of each text is compared, since messages such as the upload error go on after
    // "document : ".
    ASSERT_TRUE(oneAlert(alertLog, {.message = AlertText::startingWith(k.message),
                                    .informative = AlertText::startingWith(k.informative),
                                    .buttons = QStringList{"Close"}}));
    // After any of these problems the window stays usable: shown, Upload enabled, no upload
    // running.
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(BrowserWindowPeer::button(*controller, "Upload")->isEnabled());
    EXPECT_FALSE(controller->isUploading());
    if (!k.uploaded) {
      // When nothing went up, no View_1.pdf is left in the folder.
      EXPECT_FALSE(QFileInfo::exists(folder + "/View_1.pdf"));
    }
  }
}

TEST_F(BrowserActionsTest, UploadOfflineSendsNothing) {
  open(kThree);
  // withoutNetwork runs the call with no network and returns false where it cannot, and then the
  // test is skipped.
  if (!withoutNetwork([&] { controller->upload(); })) GTEST_SKIP() << "no network namespaces here";
  spin(300ms);
  EXPECT_TRUE(server->requests().isEmpty());
  ASSERT_TRUE(oneAlert(alertLog, {.message = "The internet connection appears to be offline.",
                                  .buttons = QStringList{"Close"}}));
  EXPECT_TRUE(BrowserWindowPeer::button(*controller, "Upload")->isEnabled());
}

TEST_F(BrowserActionsTest, CancelClosesOnlyWhenTheServerTookIt) {
  // A 200 reply to the Cancel status closes the window, a 500 keeps it; neither raises an alert or
  // touches a file.
  for (const int reply : {200, 500}) {
    SCOPED_TRACE(reply);
    restart();
    open(kThree, {FakeReply{.status = reply}});
    BrowserWindowPeer::button(*controller, "Cancel")->click();
    // Clicking Cancel sends its status at once, with no sheet first.
    ASSERT_TRUE(server->waitForRequests(1));
    spin(300ms);
    EXPECT_EQ(bodies(), QList<QByteArray>{"Status=Cancel&token=" + kToken.toUtf8()});
    EXPECT_EQ(controller->window()->isVisible(), reply != 200);
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_EQ(files().size(), 3);
  }
}

// What follows a scan, with fake devices whose pages become real files and the fake document server:
// the quick road's PDF, upload and status, its failures, the cancel request, and the browser
// road.
#include "platform/core/TestHooks.h"

#include "scanner/GlobalData.h"
#include "scanner/ScanDocWindowController.h"
#include "scanner/ViewControllers/AppController.h"
#include "scanner/ImageBrowser/Controller/AAPLBrowserWindowController.h"
#include "support/AlertLog.h"
#include "scanner/ScannerWindowPeer.h"
#include "scanner/browser/BrowserWindowPeer.h"
#include "support/FakeDocumentServer.h"
#include "support/FakeScannerDevice.h"
#include "support/JsonLines.h"
#include "support/ScanUploadCheck.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QListWidget>
#include <QProgressBar>
#include <QWidget>
#include <gtest/gtest.h>

using namespace zuvo::test;
using namespace std::chrono_literals;
using zuvo::scan::DocumentFeeder;
using zuvo::scan::Flatbed;

namespace {

// Holds '+', '/' and a non-ASCII letter, which URL encoding would change. Any escaping of the
// token would therefore make the comparisons with status() fail.
const QString kToken = QStringLiteral("T\u00f6k+en/1");  // sent as it is, UTF-8
// The path the server journals requests under. The upload URL adds a query, which requestsTo()
// leaves out of the match.
const QByteArray kPath = "/scan/upload";

// Each test gets a fresh alert log file. ready() builds a scanner window with a fake scanner
// browser. The document server is replaced between table cases by restart().
class ScanCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // alerts() reads only what this test's window writes to the log.
    alertLog = makeTempDir(QStringLiteral("alerts")) + QStringLiteral("/alerts.jsonl");
    zuvo::testhooks::setAlertLogFile(alertLog);
    // Cleaned so that paths joined by pages() compare equal to the paths the window uses.
    folder = QDir::cleanPath(GlobalData::sharedGlobalData().getScanDocumentPath());
  }
  // Clears the launch values in GlobalData, so the next test or table case starts with no token,
  // URL or flag.
  void TearDown() override {
    // The window is destroyed before its alert log and HTTP timeout hooks are cleared.
    window.reset();
    zuvo::testhooks::setAlertLogFile({});
    zuvo::testhooks::setHttpTimeout(std::nullopt);
    GlobalData& data = GlobalData::sharedGlobalData();
    data.token_scan_doc.reset();
    data.upload_url_scan_doc.reset();
    data.scan_flag.reset();
  }

  // One case of a table after another: a new window, server and alert log.
  void restart() {
    // A new server between TearDown and SetUp gives each case an empty request journal and its own
    // replies.
    TearDown();
    server = std::make_unique<FakeDocumentServer>();
    SetUp();
  }

  // The server answers uploads and status reports in turn from these replies.
  void serve(const QList<FakeReply>& replies, const QString& flag = QStringLiteral("true")) {
    // Replies are routed before start(). They answer requests in turn, the upload first and then
    // the status report.
    ASSERT_TRUE(server->route("POST /scan/upload", replies));
    ASSERT_TRUE(server->start());
    GlobalData& data = GlobalData::sharedGlobalData();
    data.token_scan_doc = kToken;
    // The query holds an escaped space. A later check in the first test confirms it reaches the
    // server unchanged.
    data.upload_url_scan_doc = server->url(QStringLiteral("/scan/upload?id=7&a=b%20c"));
    // "true" is the default and takes the quick road that uploads. The browser test passes "True".
    data.scan_flag = flag;
  }

  // A ready scanner of this unit whose scans wait for releaseScan().
  FakeScannerDevice* ready(int unit, int feederPages = 3) {
    // The window calls this factory for its scanner browser. Keeping the raw pointer before
    // handing ownership over lets the test add devices to it.
    window = std::make_unique<ScanDocWindowController>([this] {
      auto b = std::make_unique<FakeScannerBrowser>();
      browser = b.get();
      return b;
    });
    window->showWindow();
    c = ScannerWindowPeer::appController(*window);
    FakeScannerScript script;
    // Scans wait for releaseScan() or finishScan(), so the test can act while a scan is under way.
    script.holdScans = true;
    script.unitTypes = {unit};
    script.feederPages = feederPages;
    FakeScannerDevice* d = browser->addDevice(new FakeScannerDevice("test:0", script));
    auto* list = window->window()->findChild<QListWidget*>("mScannersTableView");
    EXPECT_TRUE(waitUntil([&] { return list->count() == 1; }));
    // Selecting the only listed scanner makes the window open a session and choose a unit. Both
    // are awaited, so startScan() finds a ready device.
    list->item(0)->setSelected(true);
    EXPECT_TRUE(waitUntil([&] { return d->hasOpenSession() && d->selectedFunctionalUnit().has_value(); }));
    return d;
  }

  QList<QJsonObject> alerts() const { return readJsonLines(alertLog); }
  bool waitForAlerts(int n) const {
    // 15 s leaves room for delayed replies and for assembling the PDF.
    return waitUntil([&] { return alerts().size() >= n; }, 15s);
  }
  bool windowOpen() const { return window->window()->isVisible(); }
  QStringList pages(const QStringList& names) const {
    QStringList paths;
    for (const QString& n : names) paths << folder + "/" + n;
    return paths;
  }
  QList<QByteArray> bodies() const {
    QList<QByteArray> list;
    for (const JournaledRequest& r : server->requestsTo(kPath)) list << r.body;
    return list;
  }
  // The form body of a status report, e.g. "Status=Cancel&token=" followed by the token's UTF-8
  // bytes.
  QByteArray status(const char* word) const { return QByteArray("Status=") + word + "&token=" + kToken.toUtf8(); }

  QString alertLog, folder;
  std::unique_ptr<FakeDocumentServer> server = std::make_unique<FakeDocumentServer>();
  std::unique_ptr<ScanDocWindowController> window;
  FakeScannerBrowser* browser = nullptr;
  // The window's controller, set by ready().
  AppController* c = nullptr;
};

}  // namespace

TEST_F(ScanCompletionTest, QuickRoadSendsEveryPageInNumericOrderThenCompleted) {
  // The first reply is held for 1 s, so the progress bar can be seen full while the server keeps
  // the upload waiting.
  serve({FakeReply{.status = 200, .delaySeconds = 1}, FakeReply{.status = 200}});
  // Eleven pages give "Scan 0" to "Scan 10". In text order "Scan 10" sorts before "Scan 2", so
  // this checks numeric order.
  FakeScannerDevice* d = ready(DocumentFeeder, 11);
  c->startScan();
  // What else lies in the folder is no page.
  ASSERT_TRUE(writeFile(folder + "/notes.txt", "not a page"));
  // These are written after startScan(), which empties the folder, so they are present when the
  // pages are gathered. A hidden file and a folder with a .jpeg name must both be skipped.
  ASSERT_TRUE(writeFile(folder + "/.hidden.jpeg", "a hidden file"));
  ASSERT_TRUE(QDir().mkpath(folder + "/sub.jpeg"));
  d->releaseScan();
  // While the server takes its time, the bar shows the whole body sent.
  auto* bar = window->window()->findChild<QProgressBar*>("mProgressIndicator");
  ASSERT_TRUE(server->waitForRequests(1));
  EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  EXPECT_TRUE(bar->isVisible());
  // The second request is the status report.
  ASSERT_TRUE(server->waitForRequests(2, 15s));
  ASSERT_TRUE(waitForAlerts(1));

  QStringList names{"Scan 0.jpeg"};
  for (int i = 1; i <= 10; ++i) names << QStringLiteral("Scan %1.jpeg").arg(i);
  // An empty string means the upload carried exactly these pages, in this order, with the token.
  EXPECT_EQ(checkUploadOfPages(*server, kPath, kToken, pages(names)), "");
  EXPECT_EQ(server->requestsTo(kPath)[0].query, "id=7&a=b%20c");
  EXPECT_FALSE(QFileInfo::exists(folder + "/Scan.jpeg"));
  // The page size follows the resolution the scan was made at: 85 x 117 pixels.
  const double dpi = d->lastScanSettings->resolution;
  const PdfFacts facts = pdfFacts(*scanUploadContent(server->requestsTo(kPath)[0].body, kToken));
  ASSERT_EQ(facts.sizes.size(), 11);
  const QStringList size = facts.sizes[0].split(" x ");
  EXPECT_NEAR(size[0].toDouble(), 85 * 72 / dpi, 0.01);
  EXPECT_NEAR(size[1].toDouble(), 117 * 72 / dpi, 0.01);

  // Success shows one alert with a Close button, and the window then closes.
  ASSERT_TRUE(oneAlert(alertLog, {.message = "", .informative = "File upload completed.", .buttons = QStringList{"Close"}}));
  EXPECT_FALSE(windowOpen());
}

// The window stays usable while its pages are sent; a new scan would empty the folder they
// are read from, so Scan starts nothing until the attempt has ended.
TEST_F(ScanCompletionTest, ScanStartsNothingWhileTheLastScansPagesAreSent) {
  // The 2 s delay keeps the first upload in flight while Scan is pressed again.
  serve({FakeReply{.status = 200, .delaySeconds = 2}, FakeReply{.status = 200}});
  FakeScannerDevice* d = ready(DocumentFeeder, 3);
  c->startScan();
  d->releaseScan();
  ASSERT_TRUE(server->waitForRequests(1));
  // The completed scan closed the session; the user opens it again and presses Scan.
  c->openSession();
  ASSERT_TRUE(waitUntil([&] { return d->hasOpenSession(); }));
  c->startScan();
  // The second press never reached the device.
  EXPECT_EQ(d->scanRequests, 1);
  ASSERT_TRUE(server->waitForRequests(2, 15s));
  ASSERT_TRUE(waitForAlerts(1));
  EXPECT_EQ(checkUploadOfPages(*server, kPath, kToken, pages({"Scan 0.jpeg", "Scan 1.jpeg", "Scan 2.jpeg"})), "");
  // The second body is the status report that follows the upload.
  EXPECT_EQ(bodies().value(1), status("Completed"));
  EXPECT_EQ(alerts()[0]["informative"].toString(), "File upload completed.");
}

// Each row gives the server's replies, an optional URL used instead of the server's, the status
// words expected after the upload, and the alert text. A refused upload reports "Cancel". A
// refused status report still shows that "Completed" was sent.
TEST_F(ScanCompletionTest, FailuresKeepTheWindowWithASheet) {
  const struct {
    const char* name;
    QList<FakeReply> replies;
    QString url;  // instead of the server's
    QList<QByteArray> statuses;
    QString message, informative;
  } cases[] = {
      {"upload refused", {FakeReply{.status = 500}, FakeReply{.status = 200}}, {}, {"Cancel"},
       "An error occurred while uploading document : ", ""},
      {"status refused", {FakeReply{.status = 200}, FakeReply{.status = 500}}, {}, {"Completed"}, "",
       "An error occurred while sending status"},
      {"server hangs", {FakeReply{.delaySeconds = 5}, FakeReply{.status = 200}}, {}, {"Cancel"},
       "An error occurred while uploading document : The request timed out.", ""},
      {"not an http URL", {FakeReply{.status = 200}}, "ftp://127.0.0.1/scan/upload", {},
       "An error occurred while uploading document : unsupported URL", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    restart();
    serve(k.replies);
    if (!k.url.isEmpty()) GlobalData::sharedGlobalData().upload_url_scan_doc = k.url;
    // With a 500 ms timeout, the reply held for 5 s in the "server hangs" row times out. The other
    // rows answer at once.
    zuvo::testhooks::setHttpTimeout(500ms);
    FakeScannerDevice* d = ready(Flatbed);
    c->startScan();
    d->releaseScan();
    ASSERT_TRUE(waitForAlerts(1));
    spin(300ms);  // a status report after the sheet would show here
    const QList<QByteArray> sent = bodies();
    // A URL that is not HTTP sends no upload to the server, and in that row no status either.
    const int uploads = k.url.isEmpty() ? 1 : 0;
    ASSERT_EQ(sent.size(), uploads + k.statuses.size());
    for (qsizetype i = 0; i < k.statuses.size(); ++i) EXPECT_EQ(sent[uploads + i], status(k.statuses[i].constData()));
    // The message is matched by its start, because the detail after the colon may vary. The
    // informative text must match exactly.
    ASSERT_TRUE(oneAlert(alertLog, {.message = AlertText::startingWith(k.message),
                                    .informative = k.informative,
                                    .buttons = QStringList{"Close"}}));
    // On every failure the window stays open for another try.
    EXPECT_TRUE(windowOpen());
  }
}

// Each row spoils the scan in its own way. It expects nothing sent, or only "Cancel", and an alert
// message that starts with the given text.
TEST_F(ScanCompletionTest, NothingIsSentWhenThePagesCannotAllGo) {
  const struct {
    const char* name;
    std::function<void(const QString& folder)> spoil;
    QString message;
    QList<QByteArray> statuses;
  } cases[] = {
      {"a page that cannot be read",
       [](const QString& f) { writeFile(f + "/Scan 5.jpeg", "not a picture"); },
       "The page \u201cScan 5.jpeg\u201d cannot be read. Nothing was sent.", {}},
      {"no pages at all", nullptr, "No document(s) available to upload", {}},
      // A failed PDF write is a failed upload: the server hears "Cancel", never a stale PDF.
      {"the PDF cannot be written",
       [](const QString& f) {
         // A folder holding an entry stands where the PDF must go, so the PDF cannot be written
         // there.
         QDir().mkpath(f + "/View_1.pdf/in the way");
       },
       "An error occurred while uploading document : ", {"Cancel"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    restart();
    serve({FakeReply{.status = 200}});
    FakeScannerDevice* d = ready(DocumentFeeder, 2);
    c->startScan();
    // Spoiled after startScan() has emptied the folder and before the pages are handed over, so
    // the damage is in place when the PDF is built.
    if (k.spoil) {
      k.spoil(folder);
      d->releaseScan();
    } else {
      ScannerWindowPeer::readyToScan(*c) = true;  // as after a page whose file has gone since
      d->finishScan({});
    }
    ASSERT_TRUE(waitForAlerts(1));
    spin(300ms);
    const QList<QByteArray> sent = bodies();
    // An unreadable page or an empty scan sends nothing at all. A failed PDF write sends only
    // "Cancel".
    ASSERT_EQ(sent.size(), k.statuses.size());
    for (qsizetype i = 0; i < k.statuses.size(); ++i) EXPECT_EQ(sent[i], status(k.statuses[i].constData()));
    EXPECT_TRUE(alerts()[0]["message"].toString().startsWith(k.message)) << alerts()[0]["message"].toString().toStdString();
    // In the write-failure row View_1.pdf is a folder, and isFile() is false for it.
    EXPECT_FALSE(QFileInfo(folder + "/View_1.pdf").isFile());
    EXPECT_TRUE(windowOpen());
  }
}

TEST_F(ScanCompletionTest, ScanningAgainStartsFromAnEmptyFolder) {
  // The first upload is refused and followed by its "Cancel" report. The second scan's upload and
  // its "Completed" report come after.
  serve({FakeReply{.status = 500}, FakeReply{.status = 200}, FakeReply{.status = 200}});
  FakeScannerDevice* d = ready(DocumentFeeder, 3);
  c->startScan();
  d->releaseScan();
  ASSERT_TRUE(waitForAlerts(1));
  ASSERT_TRUE(server->waitForRequests(2));

  // The user scans two pages again in the same window.
  d->script.feederPages = 2;
  c->openSession();
  ASSERT_TRUE(waitUntil([&] { return d->hasOpenSession() && d->selectedFunctionalUnit().has_value(); }));
  c->startScan();
  d->releaseScan();
  ASSERT_TRUE(server->waitForRequests(4, 15s));
  ASSERT_TRUE(waitForAlerts(2));
  const QList<QByteArray> sent = bodies();
  const PdfFacts facts = pdfFacts(*scanUploadContent(sent[2], kToken));
  EXPECT_EQ(facts.pages, 2);
  // The second PDF holds just the two new pages' own JPEG bytes, and no page left over from the
  // first scan.
  EXPECT_EQ(pdfJpegs(*scanUploadContent(sent[2], kToken)),
            (QList<QByteArray>{readFile(folder + "/Scan 0.jpeg"), readFile(folder + "/Scan 1.jpeg")}));
  EXPECT_EQ(sent[3], status("Completed"));
  // The first scan's "Scan 2.jpeg" is gone, so the folder was emptied before scanning again.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"Scan 0.jpeg", "Scan 1.jpeg", "View_1.pdf"}));
}

TEST_F(ScanCompletionTest, OfflineSendsNothingAndKeepsTheWindow) {
  serve({FakeReply{.status = 200}});
  FakeScannerDevice* d = ready(Flatbed);
  c->startScan();
  // Returns false when the page cannot be released without network. The test is then skipped.
  const bool isolated = withoutNetwork([&] {
    d->releaseScan();
    ASSERT_TRUE(waitForAlerts(1));
  });
  if (!isolated) GTEST_SKIP() << "no network namespaces here";
  spin(300ms);
  // Not even a status report reaches the server.
  EXPECT_TRUE(server->requests().isEmpty());
  ASSERT_TRUE(oneAlert(alertLog, {.message = "",
                                  .informative = "The internet connection appears to be offline.",
                                  .buttons = QStringList{"Ok"}}));
  EXPECT_TRUE(windowOpen());
}

// Closing the window sends a "Cancel" report. The window closes only when the server accepts it
// with 200. The session closes either way, and no alert is shown.
TEST_F(ScanCompletionTest, CancelRequestClosesTheWindowOnlyWhenTheServerTookIt) {
  for (const int reply : {200, 500}) {
    SCOPED_TRACE(reply);
    restart();
    serve({FakeReply{.status = reply}});
    FakeScannerDevice* d = ready(Flatbed);
    c->closeScannerWindow();
    ASSERT_TRUE(server->waitForRequests(1));
    spin(300ms);
    EXPECT_EQ(bodies(), QList<QByteArray>{status("Cancel")});
    EXPECT_EQ(windowOpen(), reply != 200);
    EXPECT_FALSE(d->hasOpenSession());
    EXPECT_TRUE(alerts().isEmpty());
  }
}

TEST_F(ScanCompletionTest, BrowserRoadOpensThePagesAndClosesTheScannerWindow) {
  // With the flag "True" the pages open in an image browser window instead of being uploaded.
  serve({FakeReply{.status = 200}}, QStringLiteral("True"));
  FakeScannerDevice* d = ready(DocumentFeeder, 2);
  c->startScan();
  d->releaseScan();
  ASSERT_TRUE(waitUntil([&] { return !ScannerWindowPeer::browserWindowControllers(*c).empty(); }));
  const std::shared_ptr<AAPLBrowserWindowController> browserWindow = *ScannerWindowPeer::browserWindowControllers(*c).begin();
  // Waits until the browser's collection lists both scanned pages.
  ASSERT_TRUE(waitUntil([&] { return BrowserWindowPeer::imageCollection(*browserWindow)->imageFiles().size() == 2; }));
  EXPECT_TRUE(browserWindow->window()->isVisible());
  EXPECT_EQ(browserWindow->window()->windowTitle(), "Documents");
  EXPECT_FALSE(windowOpen());
  spin(300ms);
  // The browser road sends no request and shows no alert.
  EXPECT_TRUE(server->requests().isEmpty());
  EXPECT_TRUE(alerts().isEmpty());
}

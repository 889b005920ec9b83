// The upload flow's decisions by tables: each case is a script of what happens around one
// upload of a scan (the PDF's end, the server's answers, the user's cancel, the program asked
// to quit) on one road, and the trace of what the flow asked for, logged and told. No files,
// threads or network: the services are a small fake world.
#include "scanner/UploadFlow.h"
#include "support/ScriptedWorld.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace zuvo::scanflow;
using zuvo::scanupload::PdfResult;
using zuvo::test::Pending;

namespace {

// Every fake PDF result carries this path, so the expected uploads and log lines all name it.
const QString kPdf = "/scan/View_1.pdf";

// Fields the flow reads are plain values the script can change mid-run; each Pending queue holds
// the done callbacks of calls not yet answered, and trace records every call the flow makes, in
// order.
struct World {
  QStringList pages{"/scan/Scan 0.jpeg", "/scan/Scan 1.jpeg", "/scan/Scan 2.jpeg"};
  bool reachable = true;
  bool quitting = false;
  Pending<const PdfResult&> pdfs;
  Pending<bool, const QString&> uploads;
  Pending<bool> reports;
  QStringList trace;

  Services services() {
    Services s;
    // The lambdas capture this, so the world must outlive the flow, and a later change to pages,
    // reachable or quitting is seen on the flow's next call.
    s.pages = [this] { return pages; };
    s.reachable = [this] { return reachable; };
    // Progress is ignored; the trace gets the page count ("pdf 3" for the three default pages),
    // done is queued until a script step answers it, and the returned stopper is how "stop pdf"
    // shows up when the flow drops a PDF.
    s.makePdf = [this](const QStringList& p, std::function<void(int)>, std::function<void(const PdfResult&)> done) {
      trace << QString("pdf %1").arg(p.size());
      pdfs.push(std::move(done));
      return std::function<void()>([this] { trace << "stop pdf"; });
    };
    // An upload returns no stopper; only its done callback is queued, for "upload ok", "upload
    // fails" or "redirected".
    s.upload = [this](const QString& path, std::function<void(double)>, std::function<void(bool, const QString&)> done) {
      trace << "upload " + path;
      uploads.push(std::move(done));
    };
    // The failure log is put in parentheses after the status, which is where kQuickStatus and
    // kBrowserStatus appear in the expected traces.
    s.sendStatus = [this](const QString& status, const QString& failureLog, std::function<void(bool)> done) {
      trace << "status " + status + " (" + failureLog + ")";
      reports.push(std::move(done));
    };
    // Traced as kind, quoted message, quoted informative text, then the button, e.g. sheet "No
    // document(s) available to upload" "" Close.
    s.alert = [this](const QString& message, const QString& informative, const QString& button, bool sheet) {
      trace << QString("%1 \"%2\" \"%3\" %4").arg(sheet ? "sheet" : "alert", message, informative, button);
    };
    s.closeWindow = [this] { trace << "close window"; };
    s.quitting = [this] { return quitting; };
    // A fixed token, so the log lines can be matched word for word with "T1".
    s.token = [] { return QString("T1"); };
    s.log = [this](bool error, const QString& line) { trace << (error ? "E " : "I ") + line; };
    // "idle" marks the point where the flow reports the attempt over, so the cases show what it
    // does before and after that.
    s.ended = [this] { trace << "idle"; };
    return s;
  }
};

// Builds the result a PDF job hands back; the path is always kPdf, and error and page stay empty
// unless a step gives them.
PdfResult pdf(PdfResult::Outcome outcome, const QString& error = {}, const QString& page = {}) {
  PdfResult r;
  r.outcome = outcome;
  r.path = kPdf;
  r.error = error;
  r.page = page;
  return r;
}

// One step of a script:
//   "start" / "cancel"            the window's upload, the user's cancel
//   "made" / "unreadable" / "write fails" / "stopped"   the oldest PDF ends so
//   "upload ok" / "upload fails" / "redirected"         the oldest upload is answered
//   "status ok" / "status fails"  the oldest status report is answered
//   "offline" / "no pages"        the world before the start
//   "quit"                        the program is asked to quit
void run(World& w, UploadFlow& flow, const QString& step) {
  using O = PdfResult::Outcome;
  // Steps that change the world ("offline", "no pages", "quit") only take effect when the flow
  // next asks; an unknown step fails the test so a misspelt script cannot pass silently.
  if (step == "start") flow.start();
  else if (step == "cancel") flow.cancel([&w] { w.trace << "refused"; });
  else if (step == "made") w.pdfs.take()(pdf(O::Made));
  else if (step == "unreadable")
    w.pdfs.take()(pdf(O::UnreadablePage, "Cannot read the page /scan/Scan 1.jpeg: bad", "/scan/Scan 1.jpeg"));
  else if (step == "write fails") w.pdfs.take()(pdf(O::WriteFailed, "No space left on device"));
  else if (step == "stopped") w.pdfs.take()(pdf(O::Stopped, "cancelled"));
  else if (step == "upload ok") w.uploads.take()(true, {});
  else if (step == "upload fails") w.uploads.take()(false, "Request failed: 500");
  else if (step == "redirected") w.uploads.take()(false, "Request failed: redirected (302) to http://h/login");
  else if (step == "status ok" || step == "status fails") w.reports.take()(step == "status ok");
  else if (step == "offline") w.reachable = false;
  else if (step == "no pages") w.pages.clear();
  else if (step == "quit") w.quitting = true;
  else ADD_FAILURE() << "unknown step " << step.toStdString();
}

// The quick and browser roads word their "started" log line differently; both are shared by many
// cases.
const QString kQuickStarted = "I Upload started for scanned document /scan/View_1.pdf with token : T1";
const QString kBrowserStarted = "I Upload started for document /scan/View_1.pdf with token T1";
// The failure-log text each road sends with its status report, as it appears inside the traced
// parentheses.
const QString kQuickStatus = "(Error while sending status)";
const QString kBrowserStatus = "(Error occurred while sending status)";

// name labels the case through SCOPED_TRACE, road picks the rules, script is fed to run step by
// step, and trace is the exact sequence expected.
struct Case {
  const char* name;
  const RoadRules* road;
  QStringList script;
  QStringList trace;
};

// The roads differ: the quick road asks reachability after the PDF and reports "Cancel" on any
// failure, while the browser road checks before any PDF and sends no status on failure. In the
// second-upload case, starts while busy add nothing, but after the last "status ok" the attempt is
// over and the final "start" begins a fresh "pdf 3"; on the quick road a new start instead stops
// the running PDF and starts another.
const Case kCases[] = {
    {"no pages: said so, nothing made or sent", &kQuickRoad, {"no pages", "start"},
     {"sheet \"No document(s) available to upload\" \"\" Close"}},
    {"no pages in the browser", &kBrowserRoad, {"no pages", "start"},
     {"sheet \"No document(s) available to upload\" \"\" Close"}},
    {"a page that cannot be read: named, nothing sent", &kQuickRoad, {"start", "unreadable"},
     {"pdf 3", "E Cannot read the page /scan/Scan 1.jpeg: bad", "idle",
      "sheet \"The page \u201cScan 1.jpeg\u201d cannot be read. Nothing was sent.\" "
      "\"Cannot read the page /scan/Scan 1.jpeg: bad\" Close"}},
    {"quick road: a PDF that cannot be written is a failed upload, \"Cancel\" goes", &kQuickRoad,
     {"start", "write fails", "status ok"},
     {"pdf 3",
      "E Error occurred while uploading scan document file:///scan/View_1.pdf, Error : No space left on device",
      "status Cancel " + kQuickStatus, "idle",
      "sheet \"An error occurred while uploading document : No space left on device\" \"\" Close"}},
    {"browser: a PDF that cannot be written sends nothing", &kBrowserRoad, {"start", "write fails"},
     {"pdf 3", "E An error occurred while uploading document : No space left on device", "idle",
      "sheet \"An error occurred while uploading document : No space left on device\" \"\" Close"}},
    {"quick road offline: asked after the PDF, logged, an alert with Ok", &kQuickRoad, {"offline", "start", "made"},
     {"pdf 3", kQuickStarted, "idle", "I The internet connection appears to be offline.",
      "alert \"\" \"The internet connection appears to be offline.\" Ok"}},
    {"browser offline: asked before any PDF, a sheet with Close", &kBrowserRoad, {"offline", "start"},
     {"sheet \"The internet connection appears to be offline.\" \"\" Close"}},
    {"quick road: a failed upload reports \"Cancel\"", &kQuickRoad, {"start", "made", "upload fails", "status ok"},
     {"pdf 3", kQuickStarted, "upload /scan/View_1.pdf",
      "E Error occurred while uploading scan document file:///scan/View_1.pdf, Error : Request failed: 500",
      "status Cancel " + kQuickStatus, "idle",
      "sheet \"An error occurred while uploading document : Request failed: 500\" \"\" Close"}},
    {"browser: a failed upload reports nothing", &kBrowserRoad, {"start", "made", "upload fails"},
     {"pdf 3", kBrowserStarted, "upload /scan/View_1.pdf",
      "E An error occurred while uploading document : Request failed: 500", "idle",
      "sheet \"An error occurred while uploading document : Request failed: 500\" \"\" Close"}},
    {"a redirect is a failed upload with its target", &kQuickRoad, {"start", "made", "redirected", "status fails"},
     {"pdf 3", kQuickStarted, "upload /scan/View_1.pdf",
      "E Error occurred while uploading scan document file:///scan/View_1.pdf, Error : Request failed: redirected "
      "(302) to http://h/login",
      "status Cancel " + kQuickStatus, "idle",
      "sheet \"An error occurred while uploading document : Request failed: redirected (302) to http://h/login\" "
      "\"\" Close"}},
    {"quick road success: logged before \"Completed\", then the sheet and the window closes", &kQuickRoad,
     {"start", "made", "upload ok", "status ok"},
     {"pdf 3", kQuickStarted, "upload /scan/View_1.pdf",
      "I Uploading scan document file:///scan/View_1.pdf with token T1 was successful.",
      "status Completed " + kQuickStatus, "idle", "sheet \"\" \"File upload completed.\" Close", "close window"}},
    {"browser success: logged once the server took \"Completed\"", &kBrowserRoad,
     {"start", "made", "upload ok", "status ok"},
     {"pdf 3", kBrowserStarted, "upload /scan/View_1.pdf", "status Completed " + kBrowserStatus, "idle",
      "I Upload Completed for document /scan/View_1.pdf with token T1",
      "sheet \"\" \"File upload completed.\" Close", "close window"}},
    {"a refused \"Completed\" is told, the window stays", &kBrowserRoad,
     {"start", "made", "upload ok", "status fails"},
     {"pdf 3", kBrowserStarted, "upload /scan/View_1.pdf", "status Completed " + kBrowserStatus, "idle",
      "sheet \"\" \"An error occurred while sending status\" Close"}},
    {"quitting while the PDF is made: its failure road, \"Cancel\", nobody asked", &kQuickRoad,
     {"start", "quit", "stopped", "status ok"},
     {"pdf 3", "E Error occurred while uploading scan document file:///scan/View_1.pdf, Error : cancelled",
      "status Cancel " + kQuickStatus, "idle"}},
    {"browser quitting while the PDF is made: nothing sent, nobody asked", &kBrowserRoad, {"start", "quit", "stopped"},
     {"pdf 3", "E An error occurred while uploading document : cancelled", "idle"}},
    {"quitting during the upload: no sheet after it", &kQuickRoad, {"start", "made", "quit", "upload ok", "status ok"},
     {"pdf 3", kQuickStarted, "upload /scan/View_1.pdf",
      "I Uploading scan document file:///scan/View_1.pdf with token T1 was successful.",
      "status Completed " + kQuickStatus, "idle", "close window"}},
    {"cancel while the PDF is made: dropped, never sent; \"Cancel\" taken closes", &kBrowserRoad,
     {"start", "cancel", "made", "status ok"},
     {"pdf 3", "stop pdf", "idle", "status Cancel " + kBrowserStatus, "close window"}},
    {"cancel refused: the window stays", &kQuickRoad, {"cancel", "status fails"},
     {"status Cancel " + kQuickStatus, "refused"}},
    {"browser: a second upload while one runs is ignored", &kBrowserRoad,
     {"start", "start", "made", "start", "upload ok", "start", "status ok", "start"},
     {"pdf 3", kBrowserStarted, "upload /scan/View_1.pdf", "status Completed " + kBrowserStatus, "idle",
      "I Upload Completed for document /scan/View_1.pdf with token T1",
      "sheet \"\" \"File upload completed.\" Close", "close window", "pdf 3"}},
    {"quick road: a new scan's pages replace a PDF still being made", &kQuickRoad,
     {"start", "start", "made", "made"},
     {"pdf 3", "stop pdf", "pdf 3", kQuickStarted, "upload /scan/View_1.pdf"}},
    {"quick road: an earlier scan's failed upload leaves the later scan's PDF going", &kQuickRoad,
     {"start", "made", "start", "upload fails", "made"},
     {"pdf 3", kQuickStarted, "upload /scan/View_1.pdf", "pdf 3",
      "E Error occurred while uploading scan document file:///scan/View_1.pdf, Error : Request failed: 500",
      "status Cancel " + kQuickStatus,
      "sheet \"An error occurred while uploading document : Request failed: 500\" \"\" Close", kQuickStarted,
      "upload /scan/View_1.pdf"}},
};

// Each case gets a fresh world and flow, so no queued callback or trace line leaks between cases;
// on mismatch the whole trace is printed one step per line.
TEST(ScanUploadFlow, DecisionsFollowTheScript) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    World w;
    UploadFlow flow(*c.road, w.services());
    for (const QString& step : c.script) run(w, flow, step);
    EXPECT_EQ(w.trace, c.trace) << w.trace.join("\n").toStdString();
  }
}

// The window's controller goes while its PDF is made: the PDF is stopped, and its end, when it
// still comes, touches nothing.
TEST(ScanUploadFlow, FlowGoneWhileThePdfIsMadeStopsItAndIgnoresItsEnd) {
  World w;
  // Held by pointer so the flow can be destroyed while its PDF job is still pending.
  auto flow = std::make_unique<UploadFlow>(kQuickRoad, w.services());
  flow->start();
  EXPECT_TRUE(flow->busy());
  // Destroying the flow must run the PDF stopper, which adds "stop pdf" to the trace.
  flow.reset();
  // The fake still calls the queued done after the flow is gone; the expected trace and the empty
  // upload queue show that call does nothing.
  w.pdfs.take()(pdf(PdfResult::Outcome::Made));
  EXPECT_EQ(w.trace, (QStringList{"pdf 3", "stop pdf"}));
  EXPECT_TRUE(w.uploads.empty());
}

// Busy covers the whole attempt, its status report included.
TEST(ScanUploadFlow, BusyFromStartUntilTheReportEnds) {
  World w;
  UploadFlow flow(kBrowserRoad, w.services());
  flow.start();
  run(w, flow, "made");
  run(w, flow, "upload ok");
  // After "upload ok" the browser road is still waiting for its "Completed" report, so the flow
  // counts as busy.
  EXPECT_TRUE(flow.busy());
  // A refused report also ends the attempt; busy does not depend on the report's success.
  run(w, flow, "status fails");
  EXPECT_FALSE(flow.busy());
}

}  // namespace

// The browser window under Xvfb, read and used from outside through AT-SPI: the pages list
// with its names, extents and selection, a click at a page, the controls by their texts.
#include "scanner/ImageFixtures.h"
#include "support/GuiSession.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace test = zuvo::test;

namespace {

// Owns the browser host process for the length of a test: on destruction, if the process still
// runs, it is asked to terminate and given 5 s, then killed and given 5 s more, so a failed
// assertion part way through never leaves the host running after the test.
struct Started {
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  ~Started() {
    if (process->state() == QProcess::NotRunning) return;
    process->terminate();  // by its own id
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
};

}  // namespace

TEST(AtspiBrowserTest, PagesAreReadSelectedAndGroupedThroughAssistiveTechnology) {
  // Pages are written to a folder named Documents inside a fresh temporary directory, so each run
  // starts with exactly these three files.
  const QString folder = test::makeTempDir(QStringLiteral("atspi")) + QStringLiteral("/Documents");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* name : {"Scan 0.jpeg", "Scan 2.jpeg", "Scan 10.jpeg"})
    ASSERT_TRUE(test::writeTestImage(folder + QLatin1Char('/') + name, QSize(400, 566)));

  test::GuiSession gui;
  ASSERT_TRUE(gui.start()) << gui.error().toStdString();
  // Both the host and the script take this environment, so they run on the session's display and
  // the script can reach the host's AT-SPI objects.
  const QProcessEnvironment env = gui.programEnvironment();

  Started host;
  host.process->setProcessEnvironment(env);
  host.process->setProcessChannelMode(QProcess::ForwardedChannels);
  // The folder is the host's only argument; the window lists it on its own, with no Refresh
  // needed.
  host.process->start(QStringLiteral(ZUVO_BROWSER_HOST), {folder});
  ASSERT_TRUE(host.process->waitForStarted(5000));

  QByteArray out, err;
  QProcess script;
  script.setProcessEnvironment(env);
  // The script gets the host's file name, by which it finds the application, and the page names it
  // is to find, comma separated, in the order the list shows them: Scan 10 after Scan 2, not the
  // plain text order.
  script.start(QStringLiteral("/usr/bin/python3"),
               {test::sourcePath("tests/scanner/browser/atspi_browser.py"), QFileInfo(QStringLiteral(ZUVO_BROWSER_HOST)).fileName(),
                "Scan 0.jpeg,Scan 2.jpeg,Scan 10.jpeg"});
  ASSERT_TRUE(script.waitForStarted(5000));
  // The script is given up to 120 s. Its output is read before any kill, so the messages below
  // always carry what it printed.
  const bool finished = script.waitForFinished(120000);
  out = script.readAllStandardOutput();
  err = script.readAllStandardError();
  if (!finished) script.kill();
  EXPECT_TRUE(finished);
  EXPECT_EQ(script.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("ok\n")) << out.toStdString() << err.toStdString();
  EXPECT_EQ(host.process->state(), QProcess::Running);  // no crash on any of it
}

// The real question sheet on a display: only its "Delete" deletes; Escape answers Cancel.
TEST(AtspiBrowserTest, DeleteSheetLeftWithEscapeRemovesNothing) {
  test::GuiSession gui;
  ASSERT_TRUE(gui.start()) << gui.error().toStdString();
  const QString folder = test::makeTempDir(QStringLiteral("atspi")) + QStringLiteral("/Documents");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* name : {"Scan 0.jpeg", "Scan 1.jpeg"})
    ASSERT_TRUE(test::writeTestImage(folder + QLatin1Char('/') + name, QSize(400, 566)));

  Started host;
  QProcessEnvironment env = gui.programEnvironment();
  env.remove(QStringLiteral("ZUVO_ALERT_LOG"));  // the sheet itself, not its record
  host.process->setProcessEnvironment(env);
  host.process->setProcessChannelMode(QProcess::ForwardedChannels);
  host.process->start(QStringLiteral(ZUVO_BROWSER_HOST), {folder});
  ASSERT_TRUE(host.process->waitForStarted(5000));
  const QString app = QFileInfo(QStringLiteral(ZUVO_BROWSER_HOST)).fileName();
  // Each step is expected to end with 0; a failing step reports its arguments and the session's
  // error, and the later steps still run, since this is an EXPECT.
  const auto drive = [&](const QStringList& args) {
    EXPECT_EQ(gui.drive(args), 0) << args.join(' ').toStdString() << ": " << gui.error().toStdString();
  };
  // Selecting the row is confirmed by the status text before the button is pressed, so Delete acts
  // on a known selection.
  drive({"click-row", app, "Pages", "Scan 1.jpeg"});
  drive({"wait", app, "1 items selected"});
  drive({"press", app, "Delete"});
  // Escape goes to the sheet found by its title, not to the browser window.
  drive({"key", app, "Delete document?", "Escape"});
  // The sheet goes away and the page stays.
  EXPECT_TRUE(test::waitUntil(
      [&] { return gui.drive({"wait", app, "Delete document?"}, nullptr, std::chrono::seconds(2)) != 0; },
      std::chrono::seconds(20)));
  // A drive "wait" with a 2 s limit fails once the sheet has gone; the check above retries it for
  // up to 20 s before this one looks at the file.
  EXPECT_TRUE(QFileInfo::exists(folder + "/Scan 1.jpeg"));
  EXPECT_EQ(host.process->state(), QProcess::Running);
}

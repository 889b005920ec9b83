// Programs started as the bridge starts them: what cannot be started is refused with the reason.
#include "platform/fs/Paths.h"
#include "platform/process/ProgramLauncher.h"
#include "support/FakeProgram.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zuvo;
using namespace zuvo::test;
using namespace std::chrono_literals;

TEST(ProgramLauncher, RefusesWhatCannotBeStarted) {
  QString error;
  EXPECT_FALSE(launchApplication(paths::bundlePath("ZuvoScanner"), {"ScanSettings"}, &error));
  EXPECT_TRUE(error.contains("ZuvoScanner")) << error.toStdString();

  installFakeProgram("ZuvoScanner");
  error.clear();
  EXPECT_FALSE(launchApplication(paths::bundlePath("ZuvoScanner"), {QString("a") + QChar(0) + "b"}, &error));
  EXPECT_FALSE(error.isEmpty());
  test::spin(200ms);
  EXPECT_TRUE(startsOf("ZuvoScanner").isEmpty());

  // A file that is not a program.
  const QString exe = paths::bundleExecutable("ZuvoRecorder");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).path()));
  ASSERT_TRUE(test::writeFile(exe, "not a program"));
  error.clear();
  EXPECT_FALSE(launchApplication(paths::bundlePath("ZuvoRecorder"), {}, &error));
  EXPECT_TRUE(error.contains("ZuvoRecorder")) << error.toStdString();
}

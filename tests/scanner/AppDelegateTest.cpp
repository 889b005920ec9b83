// The scan settings window in process: what it shows of the stored settings, what Save
// stores in the settings file, that Close stores nothing, and that both end the program.
#include "platform/desktop/UserDefaults.h"
#include "scanner/AppDelegate.h"
#include "scanner/GlobalData.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

using namespace zuvo::test;

namespace {

// The tests rely on this path following XDG_CONFIG_HOME, which SetUp points at a new temporary
// folder for each case.
QString settingsFile() { return zuvo::UserDefaults::filePath(kScannerBundleIdentifier); }

// The settings file's lines as written ("isduplex=true"), without the group line.
QStringList storedLines() {
  QStringList lines;
  for (const QByteArray& line : readFile(settingsFile()).split('\n'))
    if (!line.isEmpty() && !line.startsWith('[')) lines << QString::fromUtf8(line);
  // Sorted so that each case can compare against a fixed list, whatever order the keys are written
  // in.
  lines.sort();
  return lines;
}

struct SettingsWindow {
  // An empty stored string means no settings file at all. Otherwise the lines are written under a
  // [General] group before the delegate is built with the ScanSettings argument and launched.
  explicit SettingsWindow(const QByteArray& stored) {
    QFile::remove(settingsFile());
    if (!stored.isEmpty()) {
      EXPECT_TRUE(writeFile(settingsFile(), "[General]\n" + stored));
    }
    delegate = std::make_unique<AppDelegate>(QStringList{"ZuvoScanner", "ScanSettings"});
    // The lambda is set before launching, so ending the program records the code instead of
    // leaving the test process. It holds this, so a SettingsWindow must not be moved once built.
    delegate->terminate = [this](int code) { exitCode = code; };
    delegate->applicationDidFinishLaunching();
  }
  std::unique_ptr<AppDelegate> delegate;
  std::optional<int> exitCode;
};

// Each case has a settings file of its own: QSettings keeps a file's values in a cache of
// the process, with those a failed save could not write, which a later case would read.
class ScannerSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caller's value is kept so that TearDown can put it back after every case.
    configHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", makeTempDir("config").toUtf8());
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", configHome_); }

 private:
  QByteArray configHome_;
};

}  // namespace

TEST_F(ScannerSettings, WindowShowsStoredValues) {
  // Traced: with no file, the box is unchecked and the field empty. A stored dpivalue that is no
  // number shows as 0. A file with only isduplex leaves the field empty. In every case the window
  // is open, titled and named, and nothing has ended the program.
  const struct {
    QByteArray stored;
    bool checked;
    QString field;
  } cases[] = {
      {"", false, ""},
      {"isduplex=true\ndpivalue=300\n", true, "300"},
      {"isduplex=false\ndpivalue=0\n", false, "0"},
      {"dpivalue=abc\n", false, "0"},
      {"isduplex=true\n", true, ""},
  };
  for (const auto& c : cases) {
    SettingsWindow w(c.stored);
    ASSERT_NE(w.delegate->settingsSheet, nullptr);
    EXPECT_EQ(w.delegate->settingsSheet->windowTitle(), "Scan Settings");
    EXPECT_TRUE(w.delegate->settingsSheet->isVisible());
    EXPECT_EQ(w.delegate->btnDuplex->isChecked(), c.checked) << c.stored.constData();
    EXPECT_EQ(w.delegate->txtDpi->text(), c.field) << c.stored.constData();
    EXPECT_EQ(w.delegate->txtDpi->accessibleName(), "Resolution (dpi)");
    EXPECT_FALSE(w.exitCode.has_value());
  }
}

TEST_F(ScannerSettings, SaveStoresTheFieldsNumberAndEnds) {
  // Only an empty field is replaced, by 72, which is also stored. Otherwise the field keeps its
  // text and the leading number is stored: "300dpi" gives 300, "  600" gives 600 past the spaces,
  // "-75" keeps its sign, and "abc" or a lone space give 0.
  const struct {
    QString typed;
    bool duplex;
    QString shownAfter;
    QStringList stored;
  } cases[] = {
      {"", false, "72", {"dpivalue=72", "isduplex=false"}},
      {"300dpi", true, "300dpi", {"dpivalue=300", "isduplex=true"}},
      {"  600", false, "  600", {"dpivalue=600", "isduplex=false"}},
      {"abc", true, "abc", {"dpivalue=0", "isduplex=true"}},
      {"-75", false, "-75", {"dpivalue=-75", "isduplex=false"}},
      {" ", false, " ", {"dpivalue=0", "isduplex=false"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a stored 1200 and true, so the stored lines can only match if the save
    // wrote them.
    SettingsWindow w("isduplex=true\ndpivalue=1200\n");
    w.delegate->txtDpi->setText(c.typed);
    w.delegate->btnDuplex->setChecked(c.duplex);
    w.delegate->btnSave_Settings->click();
    EXPECT_EQ(w.delegate->txtDpi->text(), c.shownAfter);
    EXPECT_EQ(storedLines(), c.stored) << c.typed.toStdString();
    EXPECT_EQ(w.exitCode, 0);
    EXPECT_FALSE(w.delegate->settingsSheet->isVisible());
  }
}

TEST_F(ScannerSettings, CloseStoresNothingAndEnds) {
  // Run once with no file and once with one. Close after edits must leave an existing file byte
  // for byte as it was and must not create one where none existed, yet it still ends with code 0
  // and hides the window.
  for (const QByteArray& stored : {QByteArray(), QByteArray("isduplex=true\ndpivalue=300\n")}) {
    SettingsWindow w(stored);
    const QByteArray before = readFile(settingsFile());
    w.delegate->txtDpi->setText("1200");
    w.delegate->btnDuplex->setChecked(false);
    w.delegate->btnClose_Settings->click();
    EXPECT_EQ(readFile(settingsFile()), before);
    EXPECT_EQ(QFile::exists(settingsFile()), !stored.isEmpty());
    EXPECT_EQ(w.exitCode, 0);
    EXPECT_FALSE(w.delegate->settingsSheet->isVisible());
  }
}

TEST_F(ScannerSettings, UnwritableSettingsFileIsReportedAndStillEnds) {
  // A folder where the file belongs: nothing can be written there, not even by root.
  ASSERT_TRUE(QDir().mkpath(settingsFile()));
  AppDelegate delegate({"ZuvoScanner", "ScanSettings"});
  std::optional<int> exitCode;
  delegate.terminate = [&](int code) { exitCode = code; };
  delegate.applicationDidFinishLaunching();
  delegate.txtDpi->setText("300");
  delegate.btnSave_Settings->click();
  // A save that cannot write must end the program with 1, not 0.
  EXPECT_EQ(exitCode, 1) << "settings not stored are no success";
  // The folder standing in the file's place is still there after the failed save.
  EXPECT_TRUE(QFileInfo(settingsFile()).isDir());
}

TEST_F(ScannerSettings, SaveOverAFileThatIsNoSettingsFileStoresTheValuesAndSucceeds) {
  // Bytes of an image, say: lines without "=" are no settings.
  ASSERT_TRUE(writeFile(settingsFile(), QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe\n[\x01\x80", 24)));
  AppDelegate delegate({"ZuvoScanner", "ScanSettings"});
  std::optional<int> exitCode;
  delegate.terminate = [&](int code) { exitCode = code; };
  delegate.applicationDidFinishLaunching();
  delegate.txtDpi->setText("300");
  delegate.btnDuplex->setChecked(true);
  delegate.btnSave_Settings->click();
  EXPECT_EQ(exitCode, 0);
  const zuvo::UserDefaults stored(kScannerBundleIdentifier);
  EXPECT_EQ(stored.integerForKey("dpivalue"), 300);
  EXPECT_TRUE(stored.boolForKey("isduplex"));
}

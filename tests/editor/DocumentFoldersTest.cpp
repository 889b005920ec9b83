// Token folders in use by a request: a request that comes while the folder's document is being
// backed up at its close waits for the backup, and a folder the backup left behind is kept in
// an archive before the request goes on; a letter open in this run is kept as it is.
#include "editor/DocumentFolders.h"

#include "editor/GlobalData.h"
#include "platform/core/TestHooks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <optional>

using namespace std::chrono_literals;

namespace {

TEST(DocumentFolders, RequestDuringTheClosingBackupWaitsForIt) {
  zuvo::testhooks::setAlertLogFile(zuvo::test::makeTempDir() + "/alerts.jsonl");
  zuvo::folders::Registry folders;
  const GlobalData& data = GlobalData::sharedGlobalData();
  ASSERT_TRUE(QDir().mkpath(data.getBackupDocumentPath()));
  struct Case {
    const char* token;
    bool backupRemovedTheFolder;
    bool closedUnseen;  // asked for after the close, before the watcher's batch shows it
  } cases[] = {{"W1", true, false}, {"W2", false, false}, {"W3", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const QString folder = QDir::cleanPath(data.getDocumentDownloadURL().toLocalFile() + "/" + c.token);
    folders.useFolder(c.token, folder, [](bool) {});  // the letter's first request, downloaded
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(zuvo::test::writeFile(folder + "/Letter.docx", "closed letter"));
    if (c.closedUnseen)
      folders.folderSeenOpen(c.token);
    else
      folders.beginClosingBackup(c.token);

    std::optional<bool> again;
    folders.useFolder(c.token, folder, [&](bool usable) { again = usable; });
    zuvo::test::spin(200ms);
    EXPECT_FALSE(again) << "waits for the backup";
    if (c.closedUnseen) folders.beginClosingBackup(c.token);
    if (c.backupRemovedTheFolder) {
      ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    folders.endClosingBackup(c.token);
    ASSERT_TRUE(zuvo::test::waitUntil([&] { return again.has_value(); }));
    EXPECT_TRUE(*again);
    EXPECT_FALSE(QFile::exists(folder)) << "the request starts with no old copy";
    if (!c.backupRemovedTheFolder) {
      QByteArray out;
      ASSERT_EQ(zuvo::test::runProgram("7z", {"x", "-so", "-pKavrel902476", zuvo::folders::archivePathFor(c.token)}, &out),
                0);
      EXPECT_EQ(out, "closed letter");
    }
    folders.releaseFolder(c.token);
  }
  zuvo::testhooks::setAlertLogFile({});
}

// A letter open in this run is opened once: a later request of its token is told so and shows
// the open letter, leaves the folder as it is, and backs nothing up; once the opening has
// ended (closed, or no longer watched) the next request opens the letter anew.
TEST(DocumentFolders, LetterOpenInThisRunIsOpenedOnceAndShownAgain) {
  zuvo::testhooks::setAlertLogFile(zuvo::test::makeTempDir() + "/alerts.jsonl");
  zuvo::folders::Registry folders;
  const GlobalData& data = GlobalData::sharedGlobalData();
  ASSERT_TRUE(QDir().mkpath(data.getBackupDocumentPath()));
  const QString folder = QDir::cleanPath(data.getDocumentDownloadURL().toLocalFile() + "/O1");
  std::optional<bool> usable;
  folders.useFolder("O1", folder, [&](bool u) { usable = u; });
  ASSERT_TRUE(usable && *usable);
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(zuvo::test::writeFile(folder + "/Letter_O1.docx", "typed into"));
  int shown = 0;
  bool open = true;
  ASSERT_TRUE(folders.openOnce("O1", [&] { return open && ++shown; }));

  usable.reset();
  folders.useFolder("O1", folder, [&](bool u) { usable = u; });
  ASSERT_TRUE(usable && *usable) << "goes on at once";
  EXPECT_FALSE(folders.openOnce("O1", [] { return true; }));
  EXPECT_EQ(shown, 1);
  folders.releaseFolder("O1");
  EXPECT_EQ(zuvo::test::readFile(folder + "/Letter_O1.docx"), "typed into");
  EXPECT_FALSE(QFile::exists(zuvo::folders::archivePathFor("O1")));

  open = false;  // no longer watched: the next request opens it
  folders.useFolder("O1", folder, [](bool) {});
  EXPECT_TRUE(folders.openOnce("O1", [] { return true; }));
  folders.releaseFolder("O1");
  folders.beginClosingBackup("O1");  // closed: so is the request after its closing steps
  folders.endClosingBackup("O1");
  EXPECT_TRUE(folders.openOnce("O1", [] { return true; }));
  zuvo::testhooks::setAlertLogFile({});
}

}  // namespace

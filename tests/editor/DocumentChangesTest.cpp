/*
 * Checks the helpers that decide whether a downloaded document has changed and whether its folder
 * is still in use. They cover comparing times against the stored modification text and the last
 * handled save, reading real file times, counting folder entries, moving folders without replacing
 * and the local-time text round trip. The last test starts one live and one unstarted word
 * processor instance so that held and left-over locks can be told apart in real folders. Each test
 * works in its own temporary directory.
 */
#include "editor/DocumentChanges.h"
#include "editor/ViewControllers/DocumentEditController.h"
#include "platform/office/OfficeLocks.h"
#include "platform/fs/Files.h"

#include "support/OfficeLockFixture.h"
#include "support/TestSupport.h"
#include "editor/UploadTestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

using namespace zuvo;
using namespace std::chrono_literals;

// Compared to the nanosecond with the save last handled; with only the stored text (whole
// seconds) a file counts from the next second on.
TEST(DocumentChanges, ModifiedWhenNewerThanTheHandledSave) {
  // stored and base are the same instant; handled lies 400 ms later, inside that second.
  const QDateTime stored = QDateTime::fromSecsSinceEpoch(1717236000);
  const std::chrono::nanoseconds base = 1717236000s;
  const std::optional<std::chrono::nanoseconds> none;
  const std::optional<std::chrono::nanoseconds> handled = base + 400ms;
  // Without a handled save, base+999ms is not modified because the stored text only has whole
  // seconds, while base+1s is, and an unreadable stored text makes even base count. With handled
  // at base+400ms, base+400ms+1ns counts, base+400ms does not, and the stored text no longer
  // matters.
  struct Case {
    std::chrono::nanoseconds file;
    QDateTime stored;
    std::optional<std::chrono::nanoseconds> handled;
    bool modified;
  } cases[] = {
      {base, stored, none, false},
      {base + 999ms, stored, none, false},
      {base + 1s, stored, none, true},
      {base + 1500ms, stored, none, true},
      {base - 5s, stored, none, false},
      {base, QDateTime(), none, true},  // a stored text that could not be read
      {base + 400ms, stored, handled, false},
      {base + 400ms + 1ns, stored, handled, true},  // a save within the second of the download
      {base + 300ms, stored, handled, false},
      {base + 400ms, QDateTime(), handled, false},
  };
  // The file time in nanoseconds is streamed so that a failing row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(changes::isModifiedSince(c.file, c.stored, c.handled), c.modified) << c.file.count();
}

TEST(DocumentChanges, ModificationTimeOfRealFiles) {
  const QString dir = test::makeTempDir();
  ASSERT_TRUE(test::writeFile(dir + "/doc.docx", "x"));
  // The file gets 1717236001 s plus 500000000 ns. modificationTime keeps the sub-second part
  // (1717236001500 ms), while toDateTime drops it to the whole second.
  upload_test::setMtime(dir + "/doc.docx", 1717236001, 500000000);
  EXPECT_EQ(changes::modificationTime(dir + "/doc.docx"), 1717236001500ms);
  EXPECT_EQ(changes::toDateTime(1717236001500ms), QDateTime::fromSecsSinceEpoch(1717236001));
  QString error;
  // A missing file gives an empty result and an error text that names the file.
  EXPECT_FALSE(changes::modificationTime(dir + "/gone.docx", &error));
  EXPECT_TRUE(error.contains("gone.docx"));
}

// folderEntryCount gives 0 for a missing path and for a plain file. For a directory it counts
// every entry, including the dot-named lock file, a dangling symlink and a hidden subdirectory,
// which brings it to 4.
TEST(DocumentChanges, EntryCountIncludesHiddenAndOddEntries) {
  const QString dir = test::makeTempDir();
  EXPECT_EQ(changes::folderEntryCount(dir + "/missing"), 0);
  EXPECT_EQ(changes::folderEntryCount(dir), 0);
  ASSERT_TRUE(test::writeFile(dir + "/Letter_T1.docx", "x"));
  EXPECT_EQ(changes::folderEntryCount(dir), 1);
  EXPECT_EQ(changes::folderEntryCount(dir + "/Letter_T1.docx"), 0);
  ASSERT_TRUE(test::writeFile(dir + "/.~lock.Letter_T1.docx#", "x"));
  EXPECT_EQ(changes::folderEntryCount(dir), 2);
  ASSERT_EQ(symlink("nowhere", QFile::encodeName(dir + "/broken").constData()), 0);
  ASSERT_TRUE(QDir().mkdir(dir + "/.sub"));
  EXPECT_EQ(changes::folderEntryCount(dir), 4);
}

TEST(DocumentChanges, MoveNeverReplacesAnExistingDestination) {
  const QString dir = test::makeTempDir();
  ASSERT_TRUE(QDir().mkpath(dir + "/Documents/T1"));
  ASSERT_TRUE(test::writeFile(dir + "/Documents/T1/doc.docx", "doc"));
  ASSERT_TRUE(QDir().mkpath(dir + "/Backup/emptydir"));
  ASSERT_TRUE(test::writeFile(dir + "/Backup/file", "old"));
  // An empty directory and a plain file as destination both make the move fail with an error
  // mentioning that it exists, and the source keeps its contents.
  for (const QString& taken : {dir + "/Backup/emptydir", dir + "/Backup/file"}) {
    QString error;
    EXPECT_FALSE(files::renameNoReplace(dir + "/Documents/T1", taken, &error));
    EXPECT_TRUE(error.contains("exists")) << error.toStdString();
    EXPECT_EQ(test::readFile(dir + "/Documents/T1/doc.docx"), "doc");
  }
  EXPECT_EQ(test::readFile(dir + "/Backup/file"), "old");
  EXPECT_TRUE(QDir(dir + "/Backup/emptydir").isEmpty());
  EXPECT_FALSE(files::renameNoReplace(dir + "/Documents/none", dir + "/Backup/none"));

  // A free destination takes the whole folder, contents included, and the source name is gone.
  ASSERT_TRUE(files::renameNoReplace(dir + "/Documents/T1", dir + "/Backup/T1"));
  EXPECT_EQ(test::readFile(dir + "/Backup/T1/doc.docx"), "doc");
  EXPECT_FALSE(QFile::exists(dir + "/Documents/T1"));
}

TEST(DocumentChanges, ModifiedTextRoundTripsInLocalTime) {
  // tzset makes the C library pick up the changed TZ; Berlin is two hours ahead of UTC in summer
  // time, so 10:00 UTC reads as 12:00.
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QDateTime summer = QDateTime::fromSecsSinceEpoch(1717236000);  // 2024-06-01 10:00:00 UTC
  EXPECT_EQ(DocumentEditController::formatModifiedDate(summer), "2024-06-01 12:00:00");
  EXPECT_EQ(DocumentEditController::parseModifiedDate("2024-06-01 12:00:00"), summer);
  // Only the full date and time without an offset is accepted.
  for (const char* bad : {"", "garbage", "2024-06-01", "2024-13-01 00:00:00", "2024-06-01 12:00:00 +0000"})
    EXPECT_FALSE(DocumentEditController::parseModifiedDate(bad).isValid()) << bad;
  // TZ is restored so that later tests do not run in Berlin time.
  qunsetenv("TZ");
  tzset();
}

// The document is closed once no word processor holds anything in its folder: left-over
// locks, the temporary files of a save they cut short and the user's own files beside it
// never keep it open; a held lock, another word processor's lock or a save under way does.
TEST(OfficeLocks, LeftOverLocksDoNotKeepTheDocumentOpen) {
  // Only live is started; locks written through the unstarted dead instance stand for left-over
  // locks of a word processor that is gone.
  test::OfficeInstance live, dead;
  ASSERT_TRUE(live.start());
  struct Case {
    const char* what;
    QStringList files;
    QStringList deadLocks, liveLocks;
    int open;
  } cases[] = {
      {"alone", {}, {}, {}, 1},
      {"left-over lock", {}, {"Brief_T1.docx"}, {}, 1},
      {"left-over lock and save temp", {"lu12345ab.tmp"}, {"Brief_T1.docx"}, {}, 1},
      {"save temp alone", {"lu12345ab.tmp"}, {}, {}, 2},
      {"held lock", {}, {}, {"Brief_T1.docx"}, 2},
      {"held lock and save temp", {"lu1.tmp"}, {}, {"Brief_T1.docx"}, 3},
      {"left-over lock beside another file", {"notes.txt"}, {"Brief_T1.docx"}, {}, 1},
      {"a copy saved beside it in another format", {"Brief_T1.odt"}, {}, {}, 1},
      {"that copy's held lock", {"Brief_T1.odt"}, {}, {"Brief_T1.odt"}, 2},
      {"another program's lock", {"~$Brief_T1.docx"}, {}, {}, 2},
      {"another program's save temp", {"~WRL0001.tmp"}, {}, {}, 2},
  };
  for (const Case& c : cases) {
    const QString dir = test::makeTempDir();
    ASSERT_TRUE(test::writeFile(dir + "/Brief_T1.docx", "x"));
    for (const QString& f : c.files) ASSERT_TRUE(test::writeFile(dir + "/" + f, "y"));
    for (const QString& d : c.deadLocks) ASSERT_FALSE(dead.writeLock(dir + "/" + d).isEmpty());
    for (const QString& d : c.liveLocks) ASSERT_FALSE(live.writeLock(dir + "/" + d).isEmpty());
    for (const QString& d : c.liveLocks) test::ageFile(dir + "/.~lock." + d + "#", -2);
    // The count includes the document itself, so it is 1 when the document is alone. A held lock,
    // a save temp, the other program's lock and its temp each add one, while left-over locks and
    // the user's other files add nothing.
    EXPECT_EQ(changes::openEntryCount(dir), c.open) << c.what;
    EXPECT_EQ(officelocks::folderLocks(dir).held, !c.liveLocks.isEmpty()) << c.what;
  }
}

// Which letters hold changes the server never accepted, told from the editor's folder alone.
#include "common/LetterState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zuvo;
using namespace zuvo::test;
using std::chrono::nanoseconds;

namespace {

nanoseconds mtime(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return nanoseconds(qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

void write(const QString& path, const QByteArray& data = "x") {
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(writeFile(path, data));
}

QStringList found(const QString& editor) {
  QStringList out;
  for (const letters::Unsent& u : letters::unsentLetters(editor))
    out << u.token + " " + u.name + " " + u.source.mid(editor.size() + 1);
  out.sort();
  return out;
}

}  // namespace

TEST(LetterState, OnlyCopiesTheServerDoesNotHaveAreFound) {
  const QString editor = makeTempDir("editor");
  const QString docs = editor + "/Documents/";
  // As accepted; saved after the accepted copy; nothing records it; no letter at all.
  write(docs + "T1/L_T1.docx");
  write(docs + "T1/.~lock.L_T1.docx#");
  ASSERT_TRUE(letters::recordAccepted(editor, "T1", "L_T1.docx", mtime(docs + "T1/L_T1.docx")));
  write(docs + "T2/L_T2.docx");
  ASSERT_TRUE(letters::recordAccepted(editor, "T2", "L_T2.docx", mtime(docs + "T2/L_T2.docx") - nanoseconds(1)));
  write(docs + "T3/~$L_T3.docx");
  write(docs + "T3/L_T3.docx");
  write(docs + "T4/.download-1234");

  // Backups: a letter whose backup holds an unsent save keeps every backup of its own (the
  // older dated archives and the fallback folder too), none of a token that merely begins alike.
  const QString backup = editor + "/Backup/";
  for (const char* name : {"T5.zip", "T5-20260101-101010.zip", "T5-20260101-101010-2.zip", "T5/L_T5.docx",
                              "T5-x.zip", "T5X.zip", "T5.zip.abc123", "T6.zip"})
    write(backup + QString::fromUtf8(name));
  write(docs + "T5/L_T5.docx");
  letters::noteBackedUpFolder(editor, "T5", docs + "T5");
  QDir(docs + "T5").removeRecursively();
  // Backed up as accepted: nothing unsent; a later accepted save keeps what the backup holds.
  write(docs + "T6/L_T6.docx");
  ASSERT_TRUE(letters::recordAccepted(editor, "T6", "L_T6.docx", mtime(docs + "T6/L_T6.docx")));
  letters::noteBackedUpFolder(editor, "T6", docs + "T6");
  QDir(docs + "T6").removeRecursively();
  ASSERT_TRUE(letters::recordAccepted(editor, "T5", "L_T5.docx", nanoseconds(7)));

  EXPECT_EQ(found(editor), (QStringList{"T2 L_T2.docx Documents/T2/L_T2.docx", "T3 L_T3.docx Documents/T3/L_T3.docx",
                                        "T5 L_T5.docx Backup/T5", "T5 L_T5.docx Backup/T5-20260101-101010-2.zip",
                                        "T5 L_T5.docx Backup/T5-20260101-101010.zip", "T5 L_T5.docx Backup/T5.zip"}));

  // The records are owner-only, and survive damage without claiming anything.
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(letters::recordPath(editor, "T1")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(writeFile(letters::recordPath(editor, "T1"), "{not json"));
  EXPECT_FALSE(letters::readRecord(editor, "T1"));
  EXPECT_TRUE(found(editor).contains("T1 L_T1.docx Documents/T1/L_T1.docx"));
}

// A file the user saved beside the letter (another format, say) never reached the server:
// uninstall keeps it, with the reason, and its backup counts as unsent. The word processor's
// own files and a download's part file are no one's work.
TEST(LetterState, UserFilesBesideTheLetterAreUnsent) {
  const QString editor = makeTempDir("editor");
  const QString folder = editor + "/Documents/T";
  for (const char* name : {"L_T.docx", "L_T.odt", ".~lock.L_T.odt#", "lu12ab.tmp", "~$L_T.docx", "~WRL0001.tmp",
                           ".download-1234"})
    write(folder + "/" + name);
  ASSERT_TRUE(letters::recordAccepted(editor, "T", "L_T.docx", mtime(folder + "/L_T.docx")));
  EXPECT_EQ(letters::userFilesBeside(folder, "L_T.docx"), QStringList{"L_T.odt"});

  const std::vector<letters::Unsent> unsent = letters::unsentLetters(editor);
  ASSERT_EQ(found(editor), QStringList{"T L_T.docx Documents/T/L_T.odt"});
  EXPECT_EQ(unsent[0].reason, "L_T.odt was saved beside it and never sent to the server");

  // Backed up with the file beside it: the archive is kept although the letter was accepted.
  letters::noteBackedUpFolder(editor, "T", folder);
  QDir(folder).removeRecursively();
  write(editor + "/Backup/T.zip");
  EXPECT_EQ(found(editor), QStringList{"T L_T.docx Backup/T.zip"});
}

// A record that cannot be read tells nothing: everything of its token is kept, with the
// reason, and a later accepted save never turns its backups' unsent flag into false.
TEST(LetterState, AnUnreadableRecordKeepsEverythingOfItsToken) {
  const std::vector<std::pair<const char*, std::function<void(const QString&)>>> damages = {
      {"not JSON", [](const QString& r) { ASSERT_TRUE(writeFile(r, "{\"name\":\"L_T.docx\",\"backupUn")); }},
      {"empty", [](const QString& r) { ASSERT_TRUE(writeFile(r, "")); }},
      {"without the flag", [](const QString& r) { ASSERT_TRUE(writeFile(r, "{\"name\":\"L_T.docx\"}")); }},
      // A link to a record that says "all sent" is not followed.
      {"a link", [](const QString& r) {
         ASSERT_TRUE(QFile::rename(r, r + "-real") && QFile::link(QFileInfo(r).fileName() + "-real", r));
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    const QString editor = makeTempDir("editor");
    const QString docs = editor + "/Documents/", backup = editor + "/Backup/";
    write(docs + "T/L_T.docx");
    write(backup + "T.zip");
    write(backup + "T-20260101-101010.zip");
    write(backup + "T/L_T.docx");
    write(backup + "U.zip");
    ASSERT_TRUE(letters::recordAccepted(editor, "T", "L_T.docx", mtime(docs + "T/L_T.docx")));
    ASSERT_TRUE(found(editor).isEmpty());

    damage(letters::recordPath(editor, "T"));
    QString why;
    EXPECT_FALSE(letters::readRecord(editor, "T", &why));
    EXPECT_TRUE(why.startsWith("its state record cannot be read (")) << why.toStdString();
    EXPECT_EQ(found(editor), (QStringList{"T L_T.docx Backup/T", "T L_T.docx Backup/T-20260101-101010.zip",
                                          "T L_T.docx Backup/T.zip", "T L_T.docx Documents/T/L_T.docx"}));
    for (const letters::Unsent& u : letters::unsentLetters(editor)) EXPECT_EQ(u.reason, why);

    // The server accepts the document again: it is sent, what the backups hold is still not known to be.
    ASSERT_TRUE(letters::recordAccepted(editor, "T", "L_T.docx", mtime(docs + "T/L_T.docx")));
    EXPECT_EQ(found(editor), (QStringList{"T L_T.docx Backup/T", "T L_T.docx Backup/T-20260101-101010.zip",
                                          "T L_T.docx Backup/T.zip"}));
  }
}

/*
 * Exercises backup::writeFolderArchive, which packs a document folder into a password-protected
 * zip, and inspects the result with the external 7z program. sevenZip runs 7z, listing parses its
 * technical listing into per-entry fields, and extracted pulls out one entry's bytes. The tests
 * check that entry paths are relative to the folder, that entries use AES-256 with Store or
 * Deflate chosen by content, and that the archive has owner-only permissions. They also check that
 * an existing archive moves to a dated name before a new one takes its place. Every failure must
 * leave that archive and the archive count unchanged, with no temporary left. 7z must be on the
 * path.
 */
#include "editor/BackupArchive.h"

#include "support/TestSupport.h"

#include "editor/UploadTestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

using namespace zuvo;

namespace {

const QByteArray kPassword = "Pw-for-tests";

// Returns 7z's exit status. Its error output is collected and dropped, and standard output goes to
// out when one is given.
int sevenZip(const QStringList& args, QByteArray* out = nullptr) {
  QByteArray err;
  return test::runProgram("7z", args, out, &err);
}

// Entries as `7z l -slt` reports them: path -> "Method|Encrypted|Folder" (or other fields).
std::map<std::string, std::string> listing(const QString& archive,
                                           const QStringList& fields = {"Method", "Encrypted", "Folder"}) {
  QByteArray out;
  EXPECT_EQ(sevenZip({"l", "-slt", "-p" + kPassword, archive}, &out), 0);
  std::map<std::string, std::string> entries;
  const QString text = QString::fromUtf8(out);
  // Entry blocks follow the first line of ten dashes; what comes before it describes the archive
  // itself and is skipped.
  const int start = text.indexOf("----------");
  for (const QString& block : text.mid(start).split("\n\n", Qt::SkipEmptyParts)) {
    QMap<QString, QString> f;
    for (const QString& line : block.split('\n')) {
      // Lines have the form "Key = Value"; eq > 0 skips lines without the separator or that begin
      // with it.
      const int eq = line.indexOf(" = ");
      if (eq > 0) f[line.left(eq)] = line.mid(eq + 3);
    }
    QStringList values;
    // A field missing from a block yields an empty value, because operator[] inserts a default.
    for (const QString& field : fields) values << f[field];
    // Only blocks with a Path become entries, keyed by that path.
    if (f.contains("Path")) entries[f["Path"].toStdString()] = values.join('|').toStdString();
  }
  return entries;
}

QByteArray extracted(const QString& archive, const QString& entry, const QByteArray& password) {
  QByteArray out;
  // A failed extraction returns a marker text rather than empty bytes, so it can never match an
  // expected empty content.
  if (sevenZip({"x", "-so", "-p" + password, archive, entry}, &out) != 0) return "<failed>";
  return out;
}

QStringList folderEntries(const QString& dir) {
  // Hidden and system entries are listed too, so a leftover temporary whose name begins with a dot
  // is still seen.
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(BackupArchive, EveryEntryRelativeDeflatedAndAes256) {
  const QString root = test::makeTempDir();
  const QString folder = root + "/ABC123";
  // The explicit length keeps the bytes after the embedded NUL. The leading bytes make it count as
  // a zip itself, which is why it is expected stored.
  const QByteArray doc("PK\x03\x04 binary \x00\xff\r\n", 15);
  const QString umlaut = QString::fromUtf8("Brief_Müller.docx");
  ASSERT_TRUE(QDir().mkpath(folder + "/sub/empty"));
  ASSERT_TRUE(test::writeFile(folder + "/Letter_ABC123.docx", doc));
  ASSERT_TRUE(test::writeFile(folder + "/.~lock.Letter_ABC123.docx#", "lock"));
  ASSERT_TRUE(test::writeFile(folder + "/" + umlaut, QByteArray(100000, 'a')));
  ASSERT_TRUE(test::writeFile(folder + "/sub/notes.txt", "notes"));
  const QString archive = root + "/ABC123.zip";

  QString error;
  ASSERT_TRUE(backup::writeFolderArchive(folder, archive, kPassword, &error)) << error.toStdString();

  EXPECT_EQ(sevenZip({"t", "-p" + kPassword, archive}), 0);
  EXPECT_NE(sevenZip({"t", "-pwrong", archive}), 0);
  // Directories appear as their own unencrypted Store entries with the Folder flag, the empty one
  // included. File paths carry no leading folder name.
  const std::map<std::string, std::string> expected{
      {"Letter_ABC123.docx", "AES-256 Store|+|-"},  // a zip archive itself
      {".~lock.Letter_ABC123.docx#", "AES-256 Deflate|+|-"},
      {umlaut.toStdString(), "AES-256 Deflate|+|-"},
      {"sub/notes.txt", "AES-256 Deflate|+|-"},
      {"sub", "Store|-|+"},
      {"sub/empty", "Store|-|+"},
  };
  EXPECT_EQ(listing(archive), expected);
  EXPECT_EQ(extracted(archive, "Letter_ABC123.docx", kPassword), doc);
  EXPECT_EQ(extracted(archive, "sub/notes.txt", kPassword), "notes");
  // Only the folder and the finished archive remain in the parent, so the write leaves nothing
  // else beside them.
  EXPECT_EQ(folderEntries(root), (QStringList{"ABC123", "ABC123.zip"}));  // no temporary left
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(archive).constData(), &st), 0);
  // Group and other permission bits must all be clear.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "backups of documents stay private";
}

// An older archive of the token may hold the only copy of an edit: it is kept under a name
// dated by when it was written, the new one takes the token's name.
TEST(BackupArchive, NewArchiveKeepsTheOlderOneUnderADatedName) {
  const QString root = test::makeTempDir();
  const QString archive = root + "/T1.zip";
  // A fixed time in seconds since the epoch. Each existing archive gets it as its modification
  // time, so the dated name is known in advance.
  constexpr qint64 kWritten = 1717236000;
  const QDateTime written = QDateTime::fromSecsSinceEpoch(kWritten);
  ASSERT_TRUE(QDir().mkpath(root + "/T1"));
  // Three writes happen here. The second moves the first archive to the dated name. The third
  // finds that name taken and moves the second archive to the same date with suffix 2, so the
  // token's own name ends up holding "third".
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(test::writeFile(root + "/T1/doc.docx", text));
    if (QFile::exists(archive)) upload_test::setMtime(archive, kWritten);
    ASSERT_TRUE(backup::writeFolderArchive(root + "/T1", archive, kPassword)) << text;
  }
  EXPECT_EQ(extracted(archive, "doc.docx", kPassword), "third");
  // The dated name is the archive's base name, a dash, the time as yyyyMMdd-HHmmss, and .zip.
  EXPECT_EQ(backup::datedArchivePath(archive, written), root + "/T1-" + written.toString("yyyyMMdd-HHmmss") + ".zip");
  EXPECT_EQ(extracted(backup::datedArchivePath(archive, written), "doc.docx", kPassword), "first");
  EXPECT_EQ(extracted(backup::datedArchivePath(archive, written, 2), "doc.docx", kPassword), "second");
  const QByteArray good = test::readFile(archive);
  // The token's own name plus two dated copies gives 3.
  const int archives = int(folderEntries(root).filter(QRegularExpression("\\.zip$")).size());
  EXPECT_EQ(archives, 3);

  // Each of these fails and leaves the older archive byte for byte.
  ASSERT_TRUE(QDir().mkpath(root + "/withpipe"));
  ASSERT_TRUE(test::writeFile(root + "/withpipe/doc.docx", "x"));
  ASSERT_EQ(mkfifo(QFile::encodeName(root + "/withpipe/pipe").constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(root + "/withlink"));
  ASSERT_EQ(symlink("/etc", QFile::encodeName(root + "/withlink/etc").constData()), 0);
  ASSERT_TRUE(QDir().mkpath(root + "/empty"));
  ASSERT_TRUE(test::writeFile(root + "/plainfile", "x"));
  // A missing folder, a folder holding a FIFO, one holding a symbolic link, an empty folder and a
  // plain file must each fail with a message.
  for (const QString& bad : {root + "/missing", root + "/withpipe", root + "/withlink",
                             root + "/empty", root + "/plainfile"}) {
    QString error;
    EXPECT_FALSE(backup::writeFolderArchive(bad, archive, kPassword, &error)) << bad.toStdString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(test::readFile(archive), good) << bad.toStdString();
  }
  // A destination whose parent folder does not exist, and one that is itself a directory, fail
  // too.
  EXPECT_FALSE(backup::writeFolderArchive(root + "/T1", root + "/nofolder/T1.zip", kPassword));
  ASSERT_TRUE(QDir().mkpath(root + "/dirzip.zip"));
  EXPECT_FALSE(backup::writeFolderArchive(root + "/T1", root + "/dirzip.zip", kPassword));

  // After all these failures, no name with text following .zip may remain.
  const QStringList left = folderEntries(root).filter(QRegularExpression("\\.zip\\."));
  EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
  // The count still equals the earlier three, so no failure moved the old archive to another dated
  // copy first.
  EXPECT_EQ(folderEntries(root).filter(QRegularExpression("^T1.*\\.zip$")).size(), archives) << "a failure keeps no extra copy";
}

// What does not compress is stored, what does is deflated; both encrypted, every byte kept.
TEST(BackupArchive, IncompressibleEntriesAreStoredStillEncrypted) {
  // A fixed seed makes the noise identical in every run.
  std::mt19937_64 rng(7);
  auto noise = [&](qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b) c = char(rng());
    return b;
  };
  QByteArray text;
  while (text.size() < 300000) text += "Blood pressure 120/80, follow-up in two weeks. ";
  // Large random data is expected stored, whether or not it opens with a format's signature bytes,
  // while compressible content is expected deflated. The trailing notes mark the cases decided for
  // a different reason.
  const struct { const char* name; QByteArray bytes; const char* method; } cases[] = {
      {"letter.docx", "PK\x03\x04" + noise(200000), "AES-256 Store"},
      {"photo.jpg", "\xff\xd8\xff\xe0" + noise(50000), "AES-256 Store"},
      {"scan.png", "\x89PNG\r\n\x1a\n" + noise(5000), "AES-256 Store"},
      {"old.gz", "\x1f\x8b\x08" + noise(10000), "AES-256 Store"},
      {"tiny.zip", "PK\x03\x04", "AES-256 Store"},
      {"no-magic.bin", noise(100000), "AES-256 Store"},        // judged by a trial
      {"notes.txt", text, "AES-256 Deflate"},
      {"mixed.pdf", text.left(100000) + noise(100000), "AES-256 Deflate"},  // its start compresses
      {"named.jpg", text.left(20000), "AES-256 Deflate"},      // content, not the name, decides
      {"small-noise.bin", noise(300), "AES-256 Deflate"},      // too small to judge
      {"empty.txt", "", "AES-256 Deflate"},
  };
  const QString root = test::makeTempDir();
  ASSERT_TRUE(QDir().mkpath(root + "/T/media"));
  for (const auto& c : cases) {
    ASSERT_TRUE(test::writeFile(root + "/T/media/" + c.name, c.bytes));
    // Mode 0600 on every file lets the Attributes check below show that the archive records each
    // file's own mode.
    ASSERT_EQ(chmod(QFile::encodeName(root + "/T/media/" + c.name).constData(), 0600), 0);
  }
  const QString archive = root + "/T.zip";
  QString error;
  ASSERT_TRUE(backup::writeFolderArchive(root + "/T", archive, kPassword, &error)) << error.toStdString();

  const std::map<std::string, std::string> entries = listing(archive);
  // A second listing reads only the Attributes field, for the mode check.
  const std::map<std::string, std::string> modes = listing(archive, {"Attributes"});
  ASSERT_TRUE(QDir().mkpath(root + "/out"));
  // Full extraction into out, so each file can be compared byte for byte with what was written.
  ASSERT_EQ(sevenZip({"x", "-p" + kPassword, "-o" + root + "/out", archive}), 0);
  for (const auto& c : cases) {
    const std::string path = std::string("media/") + c.name;
    const auto it = entries.find(path);
    ASSERT_NE(it, entries.end()) << path;
    // 7z calls an empty entry stored whatever its header says.
    if (!c.bytes.isEmpty()) {
      EXPECT_EQ(it->second, std::string(c.method) + "|+|-") << path;
    }
    EXPECT_EQ(modes.at(path), " -rw-------") << path << ": the file's own mode";
    EXPECT_EQ(test::readFile(root + "/out/" + QString::fromStdString(path)), c.bytes) << path;
  }
}

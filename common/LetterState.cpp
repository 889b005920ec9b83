/*
 * Keeps one JSON record per letter token in the editor folder's State folder. Uses that record
 * with the token's document folder and the backup folder to find copies holding changes the server
 * never accepted. recordAccepted and noteBackedUpFolder each read the record, change some fields
 * and write the whole record back through writeRecord. readRecord is the only reader, and it
 * reports any malformed record through its unreadable text. documentIn picks the letter's file in
 * a token folder, and documentUnsent compares that file's modification time with the recorded
 * accepted time to the nanosecond. unsentLetters first walks the Documents folders, then each
 * record whose backups are flagged or unreadable, collecting that token's archives and fallback
 * folder.
 */
#include "common/LetterState.h"

#include "platform/fs/PrivateFile.h"
#include "platform/core/ErrorReport.h"
#include "platform/office/OfficeLockFile.h"
#include "platform/fs/Files.h"
#include "platform/fs/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>

namespace zuvo::letters {
namespace {

using std::chrono::nanoseconds;

QString stateFolder(const QString& editorFolder) { return editorFolder + QStringLiteral("/State"); }

// lstat does not follow links, so fileTime and isFolder see a link as a link and reject it.
bool lstatOf(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

std::optional<nanoseconds> fileTime(const QString& path) {
  struct stat st {};
  if (!lstatOf(path, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
  // For example, tv_sec 10 and tv_nsec 5 give 10000000005 ns, which is the same unit as
  // Record::accepted.
  return nanoseconds(qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

bool writeRecord(const QString& editorFolder, const QString& token, const Record& r, QString* error) {
  if (!files::makeOwnerOnlyFolder(stateFolder(editorFolder), error)) return false;
  // Every record holds name and backupUnsent, and readRecord depends on backupUnsent being
  // present. The accepted field appears only when it is set.
  QJsonObject o{{QStringLiteral("name"), r.name}, {QStringLiteral("backupUnsent"), r.backupUnsent}};
  // As text: a double cannot hold every nanosecond count.
  if (r.accepted) o.insert(QStringLiteral("accepted"), QString::number(qint64(r.accepted->count())));
  return writePrivateFileAtomically(recordPath(editorFolder, token), QJsonDocument(o).toJson(QJsonDocument::Compact),
                                    error);
}

// The letter's file in its token folder: the recorded name, else the first file that is not
// the word processor's (hidden ones are its own or a download's).
QString documentIn(const QString& folder, const std::optional<Record>& record) {
  // The recorded name is used without checking that the file exists; if it does not,
  // documentUnsent returns false. The scan is sorted by name and lists neither hidden files nor
  // links, so the same folder always yields the same pick.
  if (record && !record->name.isEmpty()) return folder + QLatin1Char('/') + record->name;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name))
    if (!officelocks::isWordProcessorFileName(name)) return folder + QLatin1Char('/') + name;
  return {};
}

// The document holds a change the server does not have: no record tells which copy the
// server has, or the file is not that copy.
bool documentUnsent(const QString& document, const std::optional<Record>& record) {
  const std::optional<nanoseconds> time = fileTime(document);
  // A missing document, or one that is not a regular file, never counts as unsent.
  if (!time) return false;
  // With accepted at 100 ns, a file time of 100 means sent and 101 means unsent. No record, or no
  // accepted time, always means unsent.
  return !record || !record->accepted || *time != *record->accepted;
}

bool isFolder(const QString& path) {
  struct stat st {};
  return lstatOf(path, &st) && S_ISDIR(st.st_mode);
}

// Without a record: the name of the letter in `folder`, else `otherwise`.
QString letterName(const QString& folder, const QString& otherwise) {
  // Passing no record forces the directory scan.
  const QString document = documentIn(folder, std::nullopt);
  return document.isEmpty() ? otherwise : QFileInfo(document).fileName();
}

}  // namespace

QByteArray backupPassword() { return QByteArrayLiteral("Kavrel902476"); }

QString editorFolder() { return zuvo::paths::dataFolder() + QStringLiteral("/Data/ZuvoEditor"); }

QString documentsFolder(const QString& editorFolder) { return editorFolder + QStringLiteral("/Documents"); }

QString backupFolder(const QString& editorFolder) { return editorFolder + QStringLiteral("/Backup"); }

QString recordPath(const QString& editorFolder, const QString& token) {
  return stateFolder(editorFolder) + QLatin1Char('/') + token;
}

std::optional<Record> readRecord(const QString& editorFolder, const QString& token, QString* unreadable) {
  const QString path = recordPath(editorFolder, token);
  // Sets the reason only when the caller asked for one, and always yields nullopt.
  const auto damaged = [&](const QString& why) {
    if (unreadable) *unreadable = QStringLiteral("its state record cannot be read (%1)").arg(why);
    return std::nullopt;
  };
  struct stat st {};
  // Only ENOENT means "no record". Any other lstat failure, such as a permission error, is
  // reported as damage. Anything that does exist at that place goes on to the read.
  if (!lstatOf(path, &st)) return errno == ENOENT ? std::nullopt : damaged(files::errnoText(path, errno));
  QString why;
  const QByteArray bytes = readFileNoFollow(path, &why);
  if (!why.isEmpty()) return damaged(why);
  // Bytes that do not parse to a JSON object give an empty object, which then fails the flag
  // check.
  const QJsonObject o = QJsonDocument::fromJson(bytes).object();
  // Every record written here holds the flag: without it, what the backups hold is unknown.
  if (!o.value(QStringLiteral("backupUnsent")).isBool())
    return damaged(QStringLiteral("%1 is not a state record").arg(path));
  Record r;
  r.name = o.value(QStringLiteral("name")).toString();
  // A name with a folder in it was not written here.
  if (r.name.contains(QLatin1Char('/'))) r.name.clear();
  bool ok = false;
  // Missing or non-numeric text leaves accepted empty, and documentUnsent treats that as unsent.
  const qint64 accepted = o.value(QStringLiteral("accepted")).toString().toLongLong(&ok);
  if (ok) r.accepted = nanoseconds(accepted);
  r.backupUnsent = o.value(QStringLiteral("backupUnsent")).toBool();
  return r;
}

bool recordAccepted(const QString& editorFolder, const QString& token, const QString& name, nanoseconds modified,
                    QString* error) {
  QString unreadable;
  // A missing record starts from a default one with backupUnsent false. A flag that is already
  // true is kept, because only the name and accepted fields are overwritten.
  Record r = readRecord(editorFolder, token, &unreadable).value_or(Record{});
  if (!unreadable.isEmpty()) r.backupUnsent = true;
  r.name = name;
  r.accepted = modified;
  return writeRecord(editorFolder, token, r, error);
}

QStringList userFilesBeside(const QString& folder, const QString& letterName) {
  QStringList found;
  // Hidden entries, system entries, folders and links are all included. Only the letter itself,
  // word-processor names and names starting with the download prefix are left out.
  for (const QString& name : QDir(folder).entryList(
           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
    if (name != letterName && !officelocks::isWordProcessorFileName(name) &&
        !name.startsWith(QLatin1String(kDownloadPartPrefix)))
      found << name;
  return found;
}

void noteBackedUpFolder(const QString& editorFolder, const QString& token, const QString& folder) {
  std::optional<Record> record = readRecord(editorFolder, token);
  // Once set, the flag stays, so there is nothing to do. An unreadable record reads as nullopt
  // here, so it is handled like a missing one: a document that exists then counts as unsent and
  // gets a new flagged record.
  if (record && record->backupUnsent) return;
  const QString document = documentIn(folder, record);
  if (document.isEmpty()) return;
  // If the folder holds only the server's copy and nothing else, the record is left unchanged.
  if (!documentUnsent(document, record) && userFilesBeside(folder, QFileInfo(document).fileName()).isEmpty()) return;
  Record r = record.value_or(Record{});
  // The name is the document path with the folder and slash removed: folder "/d/T" and document
  // "/d/T/a.odt" give "a.odt".
  if (r.name.isEmpty()) r.name = document.mid(folder.size() + 1);
  r.backupUnsent = true;
  QString why;
  // A failed write is reported, not returned, and the caller goes on.
  if (!writeRecord(editorFolder, token, r, &why)) reportError(QStringLiteral("%1 : %2").arg(token, why));
}

std::vector<Unsent> unsentLetters(const QString& editorFolder) {
  std::vector<Unsent> found;
  const QDir documents(documentsFolder(editorFolder));
  // Hidden token folders are included and links are skipped. isFolder then checks again with
  // lstat.
  for (const QString& token : documents.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
    const QString folder = documents.filePath(token);
    if (!isFolder(folder)) continue;
    QString unreadable;
    const std::optional<Record> record = readRecord(editorFolder, token, &unreadable);
    const QString document = documentIn(folder, record);
    if (document.isEmpty()) continue;
    const QString name = document.mid(folder.size() + 1);
    // The document, and each user file beside it, get separate entries. The document's entry
    // carries the record's unreadable reason, which is empty when the record read fine.
    if (documentUnsent(document, record)) found.push_back({token, name, document, unreadable});
    for (const QString& other : userFilesBeside(folder, name))
      found.push_back({token, name, folder + QLatin1Char('/') + other,
                       QStringLiteral("%1 was saved beside it and never sent to the server").arg(other)});
  }
  const QDir backup(backupFolder(editorFolder));
  const QStringList backups = backup.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                               QDir::Name);
  // Links and folders too: something at a record's place that is no record is an unreadable one.
  const QStringList tokens = QDir(stateFolder(editorFolder))
                                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Name);
  for (const QString& token : tokens) {
    QString unreadable;
    const std::optional<Record> record = readRecord(editorFolder, token, &unreadable);
    // Tokens here come from the State listing. A record that reads fine and is not flagged is
    // skipped; an unreadable one always goes on.
    if (unreadable.isEmpty() && (!record || !record->backupUnsent)) continue;
    // The archive, the older dated ones ("<token>-yyyyMMdd-HHmmss[-n].zip") and the fallback.
    const QRegularExpression archive(QStringLiteral("^%1(-\\d{8}-\\d{6}(-\\d+)?)?\\.zip$")
                                         .arg(QRegularExpression::escape(token)));
    for (const QString& entry : backups) {
      const QString path = backup.filePath(entry);
      // A fallback is an entry named exactly as the token that is a real folder, not a link.
      const bool fallback = entry == token && isFolder(path);
      if (!archive.match(entry).hasMatch() && !fallback) continue;
      // Without a readable record, the name comes from scanning the fallback folder or the token's
      // document folder. If neither has a letter, the backup entry's own name is used.
      const QString name = record ? record->name : letterName(fallback ? path : documents.filePath(token), entry);
      found.push_back({token, name, path, unreadable});
    }
  }
  return found;
}

}  // namespace zuvo::letters

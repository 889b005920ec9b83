// What the document server has of each letter, kept by the editor in
// <DataFolder>/Data/ZuvoEditor/State/<token> (owner-only), so that the installer can tell,
// without the editor, which copies hold changes the server never accepted.
//
// A record holds the letter's file name, the modification time (to the nanosecond) of the
// copy the server has (as downloaded, or the last save it accepted), and whether a backup of
// the letter (its archive, an older dated one, or its fallback folder) holds a save the server
// never accepted; that stays, since older archives are kept.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace zuvo::letters {

struct Record {
  QString name;
  std::optional<std::chrono::nanoseconds> accepted;
  bool backupUnsent = false;
};

// The password of every backup archive: the editor writes them, the installer opens those it
// keeps for the user.
QByteArray backupPassword();

// The editor's share of the DataFolder, <DataFolder>/Data/ZuvoEditor: its letters, their
// backups, records and database. The installer looks for unsent letters there.
QString editorFolder();
// <editorFolder>/Documents: a folder per letter, named by its token.
QString documentsFolder(const QString& editorFolder);
// <editorFolder>/Backup: the archives of closed letters.
QString backupFolder(const QString& editorFolder);

// <editorFolder>/State/<token>.
QString recordPath(const QString& editorFolder, const QString& token);
// The token's record; nullopt when there is none, or when one is there but cannot be read
// (damaged, not a file, not readable): then the reason goes to *unreadable, which is left as
// it was otherwise. An unreadable record tells nothing, so it never counts as "all sent".
std::optional<Record> readRecord(const QString& editorFolder, const QString& token, QString* unreadable = nullptr);

// The server has the copy of this modification time. An unreadable record is replaced with one
// whose backups count as unsent (what they hold is no longer known).
bool recordAccepted(const QString& editorFolder, const QString& token, const QString& name,
                    std::chrono::nanoseconds modified, QString* error = nullptr);
// A copy of the token folder goes into the backup: unsent when its document is not the copy
// the server has (or nothing tells which copy that is), or the user's files lie beside it.
void noteBackedUpFolder(const QString& editorFolder, const QString& token, const QString& folder);

// The editor's download into a letter's folder goes to "<folder>/.download-<uuid>" first.
inline constexpr char kDownloadPartPrefix[] = ".download-";

// The names of the user's files beside the letter `letterName` in its folder, sorted: every
// entry but the letter, the word processor's lock and temporary files and a download's part
// file (a copy the user saved there in another format, say). The server never has them.
QStringList userFilesBeside(const QString& folder, const QString& letterName);

// One letter whose only copy of some change is in the DataFolder.
struct Unsent {
  QString token;
  QString name;    // the letter's file name
  QString source;  // what holds it: the document in its folder, a backup archive or folder
  QString reason;  // empty when it holds such a change; else why it is kept all the same
};
// Every such letter: documents in their token folders that are not the copy the server has
// (or of which no record tells), the user's files beside them (with the reason), and every
// backup of the letters whose backups hold one. A token whose record cannot be read keeps its
// document and all its backups, with the reason.
std::vector<Unsent> unsentLetters(const QString& editorFolder);

}  // namespace zuvo::letters

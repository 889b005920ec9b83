// The token folders of the documents folder: their backup off the main thread, who uses each
// (the registry), and the folders left over by an earlier run of the editor (stopped or killed
// while a letter was open), which are backed up before a letter of that token is downloaded
// again.
#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace zuvo::folders {

// "<Backup>/<token>.zip", the archive of the token's letter.
QString archivePathFor(const QString& token);

// Who uses each token folder of the documents folder, for the whole run; the application
// owns the one registry. Main thread only.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Every letter request uses its token folder from here until released. When no other
  // request uses it and it exists, it is left over: it is backed up like a closed document
  // first (or moved to the fallback folder), then `next` runs with true. A request that comes
  // while the letter's closing steps run waits for their end. `next` gets false when the
  // left-over copy could be kept nowhere: the folder stays and the letter is not downloaded
  // over it (the user has been told). It gets false too, and the folder stays, while a lock
  // there is held (a LibreOffice of this user, another host's, another program's: see
  // officelocks::lockState); the user is told who holds the letter. When another request of
  // this run uses it (the letter is open), `next` runs with true at once and the folder stays
  // as it is.
  void useFolder(const QString& token, const QString& folder, std::function<void(bool usable)> next);
  void releaseFolder(const QString& token);
  // The word processor has closed the folder's document: requests of the token wait from
  // then until the end of its closing steps (the last uploads and the backup), which also
  // releases the closing request's use.
  void beginClosingBackup(const QString& token);
  void endClosingBackup(const QString& token);
  // The closing backup of the letter `name` in `folder`: the folder is archived and removed off the main
  // thread (or moved to the fallback folder, the user told), within beginClosingBackup and
  // endClosingBackup. `done` then gets where the letter's last state is; a folder already
  // gone (another request closed it) keeps its archive as it is.
  void backUpClosedLetter(const QString& token, const QString& folder, const QString& name,
                          std::function<void(const QString& kept)> done);
  // A request's watcher has seen its document open in the word processor: a later request
  // that finds it closed before the closing steps began waits for them.
  void folderSeenOpen(const QString& token);
  // A folder of an earlier run that is watched again in this one. A request of its token asks
  // the watcher to stop (`yield`, which calls `stopped` once it has), then the folder is
  // backed up like a left-over one before the request downloads the server's copy.
  using Yield = std::function<void(std::function<void()> stopped)>;
  void adoptFolder(const QString& token, const QString& folder, Yield yield);
  // A letter is opened once while it is open in this run: the request whose download
  // completes first gets true and leaves `showAgain`, which brings its letter to the front and
  // says whether that opening still goes on. A later request of the token while it is open
  // (its download found the file in place and kept it) runs that instead and gets false: the
  // open letter, perhaps edited and not saved, stays as it is, with its one watcher. The
  // letter's closing steps end the opening.
  using ShowAgain = std::function<bool()>;
  bool openOnce(const QString& token, ShowAgain showAgain);
  // At start: backs up every token folder whose document is no longer open in the word
  // processor (nothing beside it in the folder); requests of those tokens wait for it. A
  // folder still open there is handed to `watchAgain`, which watches it as a letter of this
  // run when it can (true); otherwise it is backed up like a left-over folder once it is closed.
  using WatchAgain = std::function<bool(const QString& token, const QString& folder)>;
  void recoverLeftOverFolders(const QString& documentsFolder, const WatchAgain& watchAgain = {});

 private:
  struct FolderUse;
  void recover(const QString& token, const QString& folder);
  void recoveryDone(const QString& token, bool usable);
  void recoverOnceClosed(const QString& token, const QString& folder);

  std::unique_ptr<QHash<QString, FolderUse>> uses_;
};

// The upload address of a letter's request, kept beside the documents folder while the letter
// is open, so that a later run can go on uploading its saves. Empty when none is kept.
bool keepUploadUrl(const QString& token, const QString& url, QString* error);
QString keptUploadUrl(const QString& token);
void forgetUploadUrl(const QString& token);

}  // namespace zuvo::folders

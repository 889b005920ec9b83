// The watcher queues its handler on the main thread, and every completion arrives there.
#include "editor/ViewControllers/DocumentWatch.h"

#include "Deployment.h"
#include "common/AAPLFileTreeWatcherThread.h"
#include "common/LetterState.h"
#include "common/Log.h"
#include "common/Reachability.h"
#include "editor/DocumentChanges.h"
#include "editor/DocumentFolders.h"
#include "editor/ViewControllers/DocumentUploader.h"
#include "platform/desktop/Alert.h"
#include "platform/office/OfficeLocks.h"
#include "platform/desktop/WordProcessor.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

// How soon the end of a LibreOffice that holds a letter open is noticed.
constexpr std::chrono::milliseconds kLockCheckPause{2000};

// The watches that have watched a letter; main thread only.
std::vector<std::weak_ptr<DocumentWatch>>& watched() {
  // Created on first use; entries are weak, so the list never keeps a watch alive, and expired
  // ones are swept in noteWatched.
  static std::vector<std::weak_ptr<DocumentWatch>> list;
  return list;
}

// Fits the flow's log service: the flag picks error or info.
void logLine(bool error, const QString& line) {
  if (error)
    zuvo::logError(line);
  else
    zuvo::logInfo(line);
}

}  // namespace

DocumentWatch::DocumentWatch(zuvo::folders::Registry& folders, DocumentUploader& uploader,
                             std::function<void()> closeWindow, std::function<void()> stopped)
    : folders_(folders), uploader_(uploader), closeWindow_(std::move(closeWindow)), stopped_(std::move(stopped)) {}

// Stops nothing: while a watcher runs with its handler attached, the handler holds the
// controller, so the watch cannot be destroyed before the watcher is stopped.
DocumentWatch::~DocumentWatch() = default;

zuvo::flow::DocumentFlow& DocumentWatch::flowFor(const std::shared_ptr<DocInfo>& info) {
  // One flow per watch: later calls return the first flow whatever `info` they pass, so the
  // services keep the info of the first call.
  if (flow_) return *flow_;
  // The services reach the controller's parts by reference: every completion still to come
  // holds the controller (and with it the flow), and timers only a weak reference.
  zuvo::flow::Services s;
  s.folderEntries = [info] { return zuvo::changes::openEntryCount(info->destinationFolderPath); };
  s.otherFiles = [info] { return zuvo::letters::userFilesBeside(info->destinationFolderPath, info->fileName); };
  s.fileTime = [info](QString* error) { return zuvo::changes::modificationTime(info->destinationFilePath, error); };
  // Inserts the letter's database row if it was left pending at the opening.
  s.record = [this, info] { uploader_.recordDocument(info); };
  s.storedDates = [info](QString* error) { return DocumentUploader::storedDates(info->token, error); };
  s.reachable = [] {
    return zuvo::reachability::isHostReachable(QString::fromUtf8(zuvo::deployment::kReachabilityHost));
  };
  s.notifyUser = [](const QString& title, const QString& text) { zuvo::postUserNotification(title, text); };
  s.sendSave = [this, info](std::function<void(const zuvo::flow::SendResult&)> done) {
    uploader_.uploadWordDocument(info, std::move(done));
  };
  s.recordUpload = [this, info](zuvo::flow::Time sent) { uploader_.recordUpload(info, sent); };
  s.sendStatus = [this, info](const QString& status, std::function<void(bool, const QString&)> done) {
    // The completion holds self() until the status answer arrives; the optional error is flattened
    // to empty text on success.
    uploader_.sendMessagetoServer(info, status,
                                  [self = self(), done = std::move(done)](const std::optional<QString>& error,
                                                                          bool success) {
                                    done(success, error.value_or(QString()));
                                  });
  };
  s.closeWindow = closeWindow_;
  s.closing = [this, info] { folders_.beginClosingBackup(info->token); };
  s.backUp = [this, info](std::function<void(const QString&)> done) {
    folders_.backUpClosedLetter(info->token, info->destinationFolderPath, info->fileName,
                                [self = self(), done = std::move(done)](const QString& kept) { done(kept); });
  };
  s.stopWatching = [this] { stopWatchingFolder(); };
  s.alert = [](const QString& message, const QString& informative) {
    zuvo::showAlertLater(message, informative, {QStringLiteral("Ok")});
  };
  // Holds only a weak reference: a timer that fires after the watch is gone runs nothing.
  s.later = [weak = weakSelf()](std::chrono::milliseconds delay, std::function<void()> fn) {
    QTimer::singleShot(delay, QCoreApplication::instance(), [weak, fn = std::move(fn)] {
      if (const auto self = weak.lock()) fn();
    });
  };
  s.log = logLine;
  flow_ = std::make_unique<zuvo::flow::DocumentFlow>(info->fileName, std::move(s));
  return *flow_;
}

bool DocumentWatch::startWatching(const std::shared_ptr<DocInfo>& info) {
  QString why;
  // The handler holds self(); that hold lasts until stopWatchingFolder detaches it.
  fileTreeWatcherThread = AAPLFileTreeWatcherThread::create(
      info->destinationFolderPath, [self = self(), info] { self->receivedNotification(info); },
      /*ignoreOwnChanges=*/true, &why);
  // On failure no watcher is kept, the watch is not listed for finishAll and no lock polling
  // starts.
  if (!fileTreeWatcherThread) {
    zuvo::logError(QStringLiteral("%1 : %2").arg(info->fileName, why));
    return false;
  }
  fileTreeWatcherThread->start();
  // Listed for finishAll only once its watcher is running.
  noteWatched();
  watchLocks(info);
  return true;
}

void DocumentWatch::receivedNotification(const std::shared_ptr<DocInfo>& info) {
  // The word processor's lock file may come a while after the opening.
  if (zuvo::changes::openEntryCount(info->destinationFolderPath) >= 2) folders_.folderSeenOpen(info->token);
  // The flow hears of each notification; lock polling is then armed again in case a lock has
  // appeared.
  flowFor(info).changed();
  watchLocks(info);
}

void DocumentWatch::watchLocks(const std::shared_ptr<DocInfo>& info) {
  // At most one pending check: lockCheckArmed_ stops repeated notifications from stacking timers,
  // and there is no polling once stopped or while the flow is closing.
  if (lockCheckArmed_ || !fileTreeWatcherThread || (flow_ && flow_->isClosing())) return;
  if (!zuvo::officelocks::folderLocks(info->destinationFolderPath).held) return;
  lockCheckArmed_ = true;
  QTimer::singleShot(kLockCheckPause, QCoreApplication::instance(), [weak = weakSelf(), info] {
    const auto self = weak.lock();
    if (!self) return;
    // Cleared first so the call to watchLocks below can arm the next check.
    self->lockCheckArmed_ = false;
    if (!self->fileTreeWatcherThread) return;
    const zuvo::officelocks::FolderLocks locks = zuvo::officelocks::folderLocks(info->destinationFolderPath);
    // A lock still held is polled again after another pause; once it is gone but entries remain, a
    // notification is made up so the flow looks at the folder again without waiting for a file
    // event.
    if (locks.held)
      self->watchLocks(info);
    else if (locks.leftOverEntries > 0)
      self->receivedNotification(info);
    // A lock that is gone was removed by LibreOffice itself: the watcher reports that.
  });
}

void DocumentWatch::stopWatchingFolder() {
  // The member is cleared before the stop, so a second call finds no watcher; stopped_ still runs
  // on every call.
  if (std::shared_ptr<AAPLFileTreeWatcherThread> watcher = std::exchange(fileTreeWatcherThread, nullptr)) {
    // Detaching drops the handler and the hold it has on self().
    watcher->detachChangeHandler();
    watcher->cancel();
  }
  stopped_();
}

void DocumentWatch::noteWatched() {
  // Expired entries are swept on each addition so the list does not grow with finished watches.
  std::erase_if(watched(), [](const std::weak_ptr<DocumentWatch>& w) { return w.expired(); });
  watched().push_back(weakSelf());
}

void DocumentWatch::finishAll(std::function<void()> done) {
  // The count starts at 1 for the loop itself: otherwise a flow that finished at once inside the
  // loop could reach zero and call `done` before later watches were counted.
  auto pending = std::make_shared<int>(1);
  auto last = std::make_shared<std::function<void()>>(std::move(done));
  auto one = [pending, last] {
    // The stored function is emptied before it is called, so `done` runs at most once.
    if (--*pending == 0 && *last) std::exchange(*last, {})();
  };
  for (const std::weak_ptr<DocumentWatch>& weak : watched()) {
    const std::shared_ptr<DocumentWatch> w = weak.lock();
    // Skipped: watches that are gone, never made a flow, or are already stopped.
    if (!w || !w->flow_ || !w->fileTreeWatcherThread) continue;
    ++*pending;
    // Capturing `w` keeps the watch alive until its flow has finished.
    w->flow_->finish([w, one] { one(); });
  }
  // Gives up the loop's own count; with no watched letters `done` runs right here. Example: two
  // watches raise the count to 3, and the last of the three decrements calls `done`.
  one();
}

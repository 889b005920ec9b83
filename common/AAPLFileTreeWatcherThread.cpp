#include "common/AAPLFileTreeWatcherThread.h"
#include "platform/fs/Files.h"
#include "platform/fs/TreeWatch.h"
#include "platform/core/TestHooks.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLatency = std::chrono::milliseconds(1000);
constexpr int kSliceMs = 250;
constexpr auto kOwnChangeWindow = std::chrono::seconds(2);

// --- paths the program announced it is about to change (inotify fallback) ---

struct OwnChange {
  QString path;
  Clock::time_point until;
};
std::mutex g_ownMutex;
std::vector<OwnChange> g_ownChanges;

bool isOwnChange(const QString& path) {
  std::lock_guard lock(g_ownMutex);
  const auto now = Clock::now();
  std::erase_if(g_ownChanges, [&](const OwnChange& c) { return c.until < now; });
  for (const OwnChange& c : g_ownChanges)
    if (path == c.path || path.startsWith(c.path + QLatin1Char('/'))) return true;
  return false;
}

// Says once per process which kernel service the watchers use.
void logBackend(AAPLFileTreeWatcherThread::Backend backend, const QString& why) {
  static std::atomic<int> logged{0};
  const int bit = backend == AAPLFileTreeWatcherThread::Backend::Fanotify ? 1 : 2;
  if (logged.fetch_or(bit) & bit) return;
  if (backend == AAPLFileTreeWatcherThread::Backend::Fanotify)
    zuvo::logInfo(QStringLiteral("Folder watcher uses fanotify"));
  else
    zuvo::logInfo(QStringLiteral("Folder watcher uses inotify%1").arg(why));
}

}  // namespace

std::shared_ptr<AAPLFileTreeWatcherThread> AAPLFileTreeWatcherThread::create(
    const QString& pathToWatch, ChangeHandler changeHandler, bool ignoreOwnChanges, QString* error) {
  const char* missing = pathToWatch.isEmpty() ? "pathToWatch" : !changeHandler ? "changeHandler" : nullptr;
  if (missing) {
    if (error) *error = QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(missing));
    return nullptr;
  }
  return std::shared_ptr<AAPLFileTreeWatcherThread>(
      new AAPLFileTreeWatcherThread(pathToWatch, std::move(changeHandler), ignoreOwnChanges));
}

AAPLFileTreeWatcherThread::AAPLFileTreeWatcherThread(const QString& path, ChangeHandler handler,
                                                     bool ignoreOwnChanges)
    : paths_{path}, ignoreOwnChanges_(ignoreOwnChanges) {
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
}

AAPLFileTreeWatcherThread::~AAPLFileTreeWatcherThread() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void AAPLFileTreeWatcherThread::noteOwnChange(const QString& path) {
  std::lock_guard lock(g_ownMutex);
  g_ownChanges.push_back({QDir::cleanPath(path), Clock::now() + kOwnChangeWindow});
}

void AAPLFileTreeWatcherThread::start() {
  if (started_.exchange(true)) return;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The running thread holds the watcher until its body has ended.
  std::thread([self = shared_from_this()]() mutable {
    pthread_setname_np(pthread_self(), "AAPLFileTreeWat");
    self->main();
    self.reset();
  }).detach();
  std::unique_lock lock(armMutex_);
  armCondition_.wait(lock, [this] { return armDone_; });
}

void AAPLFileTreeWatcherThread::armed() {
  std::lock_guard lock(armMutex_);
  armDone_ = true;
  armCondition_.notify_all();
}

void AAPLFileTreeWatcherThread::detachChangeHandler() {
  std::lock_guard lock(lock_);
  handler_ = nullptr;
}

void AAPLFileTreeWatcherThread::cancel() {
  cancelled_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void AAPLFileTreeWatcherThread::invokeChangeHandler() {
  // Checked and queued under the one lock: a detach either comes first or after the queuing.
  std::lock_guard lock(lock_);
  if (!handler_) return;
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, handler_, Qt::QueuedConnection);
}

void AAPLFileTreeWatcherThread::main() {
  executing_ = true;
  const std::string root = QFile::encodeName(QDir::cleanPath(paths_.first())).toStdString();
  std::unique_ptr<zuvo::fs::TreeWatch> watch;
  int err = 0;
  QString why;
  if (ignoreOwnChanges_ && !zuvo::testhooks::forceInotifyWatcher()) {
    watch = zuvo::fs::makeFanotifyWatch(root, true);
    if (watch->arm(&err)) {
      backend_ = Backend::Fanotify;
    } else {
      watch.reset();
      why = QStringLiteral(" (fanotify: %1)").arg(zuvo::files::errnoText(err));
    }
  }
  // A missing folder is missing for both services; anything else fanotify refuses falls back.
  if (!watch && err != ENOENT && err != ENOTDIR) {
    watch = zuvo::fs::makeInotifyWatch(root, ignoreOwnChanges_ ? zuvo::fs::OwnChangeTest(isOwnChange) : nullptr);
    if (watch->arm(&err))
      backend_ = Backend::Inotify;
    else
      watch.reset();
  }
  armed();
  if (!watch) {
    // Silent to the owner, but a folder that is never watched leaves a trace.
    zuvo::logError(QStringLiteral("Folder watcher cannot watch %1 : %2")
                       .arg(paths_.first(), zuvo::files::errnoText(err)));
    executing_ = false;
    finished_ = true;
    return;
  }
  logBackend(backend_, why);

  std::optional<Clock::time_point> deadline;  // end of the open batch
  while (!cancelled_) {
    int timeout = kSliceMs;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = int(std::clamp<long long>(left, 0, kSliceMs));
    }
    pollfd fds[2] = {{watch ? watch->fd() : -1, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    poll(fds, 2, timeout);
    if (cancelled_) break;
    if (watch) {
      bool changed = false, lost = false;
      watch->drain(&changed, &lost);
      if (!lost && !watch->rootStillThere()) {
        // Gone without an event here (a parent moved): the events of a removal, if any, are
        // queued by now and say whose change it was.
        watch->drain(&changed, &lost);
        if (!lost) lost = changed = true;
      }
      if (changed && !deadline) deadline = Clock::now() + kLatency;
      if (lost) watch.reset();  // the path is no longer the folder that was watched
    }
    if (deadline && Clock::now() >= *deadline) {
      deadline.reset();
      invokeChangeHandler();
    }
  }
  watch.reset();
  executing_ = false;
  finished_ = true;
}

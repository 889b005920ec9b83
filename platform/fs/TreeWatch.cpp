/*
 * Turns a folder tree into one pollable kernel descriptor, with a fanotify and an inotify variant
 * behind the same TreeWatch interface. arm opens the descriptor, records the root's device and
 * inode through statRoot, and watches the root and then each non-symlink folder below it. drain
 * reads events until none are pending and sets the caller's flags. When folders came, left or
 * events were lost, it watches the tree again. Both variants list subfolders through
 * forEachNewSubfolder, and rootStillThere compares the stored identity to tell a lost root apart.
 */
#include "platform/fs/TreeWatch.h"

#include "platform/core/ErrorReport.h"
#include "platform/fs/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zuvo::fs {
namespace {

// The tree's folders below the root, symbolic links not followed.
std::vector<std::string> subfolders(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> dirs;
  std::error_code ec;
  // Errors do not throw: a root that cannot be opened leaves the list empty, and a failure during
  // increment ends the walk with the folders found so far.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    // is_directory follows a link, so a link to a folder passes it and is_symlink then drops it;
    // an entry whose type cannot be read is skipped.
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) dirs.push_back(it->path().string());
  }
  return dirs;
}

// Calls watch() once for every folder below the root. A folder made inside one that was
// listed before its watch began sends no event: the tree is listed again until it shows no
// folder that was not watched yet.
template <typename Watch>
void forEachNewSubfolder(const std::string& root, Watch watch) {
  // seen outlives the passes. Example: pass one finds a and a/b and watches both; a/b/c is made
  // meanwhile, so pass two watches only it; pass three finds nothing new and ends.
  std::set<std::string> seen;
  for (bool more = true; more;) {
    more = false;
    for (const std::string& dir : subfolders(root))
      if (seen.insert(dir).second) {
        watch(dir);
        more = true;
      }
  }
}

}  // namespace

TreeWatch::~TreeWatch() {
  if (fd_ >= 0) close(fd_);
}

bool TreeWatch::rootStillThere() const {
  struct stat st {};
  // stat follows links; a different folder now at the root's path has another device or inode, so
  // this is false.
  return stat(root_.c_str(), &st) == 0 && st.st_dev == rootDev_ && st.st_ino == rootIno_;
}

bool TreeWatch::statRoot(int* err) {
  struct stat st {};
  if (stat(root_.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = ENOTDIR;
    return false;
  }
  rootDev_ = st.st_dev;
  rootIno_ = st.st_ino;
  return true;
}

void TreeWatch::subfolderFailed(const std::string& path, int err) {
  if (limitLogged_) return;
  limitLogged_ = true;
  reportError(QStringLiteral("Folder watcher cannot watch %1 : %2")
                  .arg(QString::fromStdString(path), files::errnoText(err)));
}

namespace {

class FanotifyWatch final : public TreeWatch {
 public:
  FanotifyWatch(std::string root, bool ignoreOwn) : TreeWatch(std::move(root)), ignoreOwn_(ignoreOwn) {}

  bool arm(int* err) override {
    // Events carry the folder's handle and the entry name instead of an open descriptor;
    // FAN_NONBLOCK lets drain stop when the queue is empty.
    fd_ = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd_ < 0) {
      *err = errno;
      return false;
    }
    if (!statRoot(err)) return false;
    if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMask, AT_FDCWD, root_.c_str()) != 0) {
      *err = errno;
      return false;
    }
    markSubfolders();
    return true;
  }

  void drain(bool* changed, bool* rootLost) override {
    alignas(fanotify_event_metadata) char buf[8192];
    bool add = false, flush = false;
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      auto* md = reinterpret_cast<fanotify_event_metadata*>(buf);
      // Records vary in length: the macros step through them within the n bytes read.
      for (ssize_t len = n; FAN_EVENT_OK(md, len); md = FAN_EVENT_NEXT(md, len)) {
        if (md->fd >= 0) close(md->fd);
        if (md->vers != FANOTIFY_METADATA_VERSION) continue;
        const auto mask = md->mask;
        // Events were lost, so a change is reported and all marks are rebuilt.
        if (mask & FAN_Q_OVERFLOW) {
          *changed = true;
          flush = true;
          continue;
        }
        // Folders made or moved by anyone are watched, also those of the program itself.
        if ((mask & FAN_ONDIR) && (mask & (FAN_CREATE | FAN_MOVED_TO))) add = true;
        if ((mask & FAN_ONDIR) && (mask & FAN_MOVED_FROM)) flush = true;
        // Subfolders carry the same mask, so these events come from them too; only a root that no
        // longer passes rootStillThere counts as lost.
        if ((mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) && !rootStillThere()) *rootLost = true;
        if (!(ignoreOwn_ && md->pid == getpid())) *changed = true;
      }
    }
    if (*rootLost) return;
    if (flush) {
      // A folder moved out of the tree keeps its mark: start again from the tree as it is.
      fanotify_mark(fd_, FAN_MARK_FLUSH, 0, AT_FDCWD, root_.c_str());
      fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMask, AT_FDCWD, root_.c_str());
    }
    // seen starts empty on each call, so every folder is marked again; FAN_MARK_ADD on a folder
    // already marked adds to its mask.
    if (flush || add) markSubfolders();
  }

 private:
  static constexpr uint64_t kMask = FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_CREATE |
                                    FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE_SELF |
                                    FAN_MOVE_SELF | FAN_ONDIR | FAN_EVENT_ON_CHILD;

  void markSubfolders() {
    forEachNewSubfolder(root_, [this](const std::string& dir) {
      // ENOENT means the folder went away between listing and marking, so it is not reported.
      if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kMask,
                        AT_FDCWD, dir.c_str()) != 0 &&
          errno != ENOENT)
        subfolderFailed(dir, errno);
    });
  }

  bool ignoreOwn_;
};

class InotifyWatch final : public TreeWatch {
 public:
  InotifyWatch(std::string root, OwnChangeTest isOwn) : TreeWatch(std::move(root)), isOwn_(std::move(isOwn)) {}

  bool arm(int* err) override {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      *err = errno;
      return false;
    }
    if (!statRoot(err)) return false;
    rootWd_ = inotify_add_watch(fd_, root_.c_str(), kMask);
    if (rootWd_ < 0) {
      *err = errno;
      return false;
    }
    folders_[rootWd_] = root_;
    sync();
    return true;
  }

  void drain(bool* changed, bool* rootLost) override {
    alignas(inotify_event) char buf[8192];
    bool resync = false;
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      // Each record is the header plus len bytes of name; the loop stops once a full header no
      // longer fits in what was read.
      for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          *changed = true;
          resync = true;
          continue;
        }
        const auto folder = folders_.find(ev->wd);
        // Events for watches that sync already dropped, including their IN_IGNORED, are skipped.
        if (folder == folders_.end()) continue;
        const bool isRoot = ev->wd == rootWd_;
        // The kernel ends a watch with IN_IGNORED when its folder goes or the watch is removed;
        // for the root, that means it is lost.
        if (ev->mask & IN_IGNORED) {
          if (isRoot) *rootLost = true;
          folders_.erase(folder);
          continue;
        }
        std::string path = folder->second;
        // path is the folder, or the entry inside it when the event names one; isOwn is asked
        // about this path.
        if (ev->len > 0 && ev->name[0] != '\0') path += '/' + std::string(ev->name);
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // A sub-folder's own removal is also seen as an entry change of its parent.
          if (!isRoot) continue;
          *rootLost = true;
        }
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM)))
          resync = true;
        if (!(isOwn_ && isOwn_(QString::fromStdString(path)))) *changed = true;
      }
    }
    // The tree is watched again once, after every pending event is read, and not at all once the
    // root is lost.
    if (resync && !*rootLost) sync();
  }

 private:
  static constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;

  // Watches every folder of the tree as it is now and drops watches of folders that left it.
  void sync() {
    // inotify_add_watch on a folder already watched returns its old wd, so this map, rebuilt from
    // the root, shows which wds still belong to the tree; the others are removed below.
    std::unordered_map<int, std::string> fresh{{rootWd_, root_}};
    forEachNewSubfolder(root_, [&](const std::string& dir) {
      const int wd = inotify_add_watch(fd_, dir.c_str(), kMask | IN_DONT_FOLLOW);
      if (wd >= 0)
        fresh[wd] = dir;
      else if (errno != ENOENT)
        subfolderFailed(dir, errno);
    });
    for (const auto& [wd, path] : folders_)
      if (!fresh.count(wd)) inotify_rm_watch(fd_, wd);
    folders_ = std::move(fresh);
  }

  OwnChangeTest isOwn_;
  int rootWd_ = -1;
  std::unordered_map<int, std::string> folders_;
};

}  // namespace

std::unique_ptr<TreeWatch> makeFanotifyWatch(std::string root, bool ignoreOwn) {
  return std::make_unique<FanotifyWatch>(std::move(root), ignoreOwn);
}

std::unique_ptr<TreeWatch> makeInotifyWatch(std::string root, OwnChangeTest isOwn) {
  return std::make_unique<InotifyWatch>(std::move(root), std::move(isOwn));
}

}  // namespace zuvo::fs

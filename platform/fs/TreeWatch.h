// One kernel watch on a folder tree: the folder and every folder below it (symbolic links
// not followed), folders made or moved in later included. The Linux back ends: fanotify,
// which names the process behind each change, and inotify.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace zuvo::fs {

class TreeWatch {
 public:
  virtual ~TreeWatch();
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Polled for events once armed.
  int fd() const { return fd_; }
  // Starts watching; false (errno in *err) when the root cannot be watched.
  virtual bool arm(int* err) = 0;
  // Reads what is pending without blocking: *changed once a change to report happened,
  // *rootLost once the root itself is gone (removed or renamed). Sets, never clears, them.
  virtual void drain(bool* changed, bool* rootLost) = 0;
  // The root is still the folder that was armed.
  bool rootStillThere() const;

 protected:
  explicit TreeWatch(std::string root) : root_(std::move(root)) {}
  bool statRoot(int* err);
  // A folder below the root could not be watched: reported once, the rest is still watched.
  void subfolderFailed(const std::string& path, int err);

  std::string root_;
  int fd_ = -1;

 private:
  dev_t rootDev_ = 0;
  ino_t rootIno_ = 0;
  bool limitLogged_ = false;
};

// ignoreOwn: changes made by this process are not reported.
std::unique_ptr<TreeWatch> makeFanotifyWatch(std::string root, bool ignoreOwn);

// A change at a path for which it is true is not reported.
using OwnChangeTest = std::function<bool(const QString& path)>;
// isOwn may be empty: every change is reported.
std::unique_ptr<TreeWatch> makeInotifyWatch(std::string root, OwnChangeTest isOwn);

}  // namespace zuvo::fs

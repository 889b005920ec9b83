/*
 * Launches an application bundle, a folder holding Contents/MacOS/<name>, at most once for this
 * user. Under a process-wide mutex it looks in /proc for one of this user's processes running that
 * executable. When one runs, it is asked over the session D-Bus to come forward; otherwise the
 * executable is spawned in its own session and a detached thread reaps it. A failure comes back as
 * a sentence naming the application and the reason.
 */
#include "platform/process/ProgramLauncher.h"
#include "platform/fs/Files.h"

#include "platform/process/Subprocess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zuvo {
namespace {

QString programName(const QString& bundlePath) {
  QString name = QFileInfo(QDir::cleanPath(bundlePath)).fileName();
  // E.g. "/Apps/Notes.app/" cleans to "/Apps/Notes.app" and gives "Notes".
  if (name.endsWith(QLatin1String(".app"))) name.chop(4);
  return name;
}

QString cantLaunch(const QString& name, const QString& reason) {
  return QStringLiteral("The application “%1” can’t be opened. %2").arg(name, reason);
}

QString reasonFor(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return QStringLiteral("The application can’t be found.");
    case EACCES:
    case EPERM:
      return QStringLiteral("You don’t have permission to open it.");
    case ENOEXEC:
      return QStringLiteral("It is not a program this computer can run.");
    default:
      // Any other error number gets the system's own text.
      return files::errnoText(error);
  }
}

void activate(const QString& name) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const QString lower = name.toLower();
  const QString service = QStringLiteral("com.roza.") + lower;
  QDBusConnectionInterface* iface = bus.interface();
  // Only an application that registered its service on the session bus is activated; otherwise
  // nothing happens and the launch still counts as done.
  if (!iface || !iface->isServiceRegistered(service)) return;
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/com/roza/") + lower,
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Activate"));
  call << QVariantMap();
  // NoBlock sends the call without waiting for a reply, so an application slow to answer cannot
  // hold up the caller.
  bus.call(call, QDBus::NoBlock);
}

}  // namespace

bool isProgramRunning(const QString& executable) {
  char resolved[PATH_MAX];
  // realpath resolves links, as the kernel's exe link names the resolved file; a missing
  // executable counts as not running.
  if (!realpath(QFile::encodeName(executable).constData(), resolved)) return false;
  const std::string target(resolved);
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  const uid_t me = geteuid();
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    struct stat st {};
    // A /proc folder is owned by the process's effective user, so only this user's own processes
    // count.
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    char link[PATH_MAX];
    // One byte is held back; readlink writes no terminating NUL, so n bounds the string.
    const ssize_t n = readlink((dir + "/exe").c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    if (std::string(link, size_t(n)) == target) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool launchApplication(const QString& bundlePath, const QStringList& arguments, QString* error) {
  const QString name = programName(bundlePath);
  const QString executable = QDir::cleanPath(bundlePath) + QStringLiteral("/Contents/MacOS/") + name;
  for (const QString& a : arguments) {
    // An exec argument is a C string that would end at the NUL, so such an argument is refused.
    if (a.contains(QChar(0))) {
      if (error) *error = cantLaunch(name, QStringLiteral("One of its arguments holds a NUL character."));
      return false;
    }
  }
  // The check and the start are one step: concurrent requests start the program once and
  // find it running afterwards (posix_spawn returns after the exec, so /proc shows it).
  static std::mutex startMutex;
  std::unique_lock startLock(startMutex);
  if (isProgramRunning(executable)) {
    // The lock is released before the D-Bus call, so activating does not hold up other launches.
    startLock.unlock();
    activate(name);
    return true;
  }

  int failure = 0;
  const pid_t pid = spawnProgram(executable, arguments, SpawnOptions{.newSession = true, .defaultSignals = true}, &failure);
  if (pid < 0) {
    if (error) *error = cantLaunch(name, reasonFor(failure));
    return false;
  }
  // Reap the program when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace zuvo

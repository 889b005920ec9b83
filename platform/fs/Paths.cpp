/*
 * Works out the program's directories from XDG environment variables, falling back to folders
 * under the home directory, and builds the data, logs and bundle paths on top of the data home.
 * temporaryDirectory prefers XDG_RUNTIME_DIR when it is a private directory of this user.
 * Otherwise it creates one private directory under TMPDIR or /tmp, guarded by a mutex, and reuses
 * it for as long as it stays private.
 */
#include "platform/fs/Paths.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::paths {

QString applicationSupportDirectory() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is ignored, and the fallback under home is used instead.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString configHomeDirectory() {
  return configHomeDirectory(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString configHomeDirectory(const QString& xdgConfigHome, const QString& home) {
  // Only a value starting with '/' counts. When home is not absolute either, the result is empty.
  if (xdgConfigHome.startsWith(QLatin1Char('/'))) return QDir::cleanPath(xdgConfigHome);
  if (!home.startsWith(QLatin1Char('/'))) return {};
  return QDir::cleanPath(home + QStringLiteral("/.config"));
}

QString dataFolder() { return applicationSupportDirectory() + QStringLiteral("/ZuvoDocV30"); }

QString logsFolder() { return dataFolder() + QStringLiteral("/Logs"); }

QString bundlePath(const QString& programName) {
  return dataFolder() + QLatin1Char('/') + programName + QStringLiteral(".app");
}

QString bundleExecutable(const QString& programName) {
  return bundlePath(programName) + QStringLiteral("/Contents/MacOS/") + programName;
}

static bool isPrivateDir(const QByteArray& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink is refused even when it points to a private
  // directory.
  if (lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

QString temporaryDirectory() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateDir(runtime))
    return QDir::cleanPath(QString::fromLocal8Bit(runtime));

  static std::mutex mutex;
  static QString made;
  std::lock_guard lock(mutex);
  // The check runs on each call, so a removed or changed directory is replaced by a newly made
  // one.
  if (!made.isEmpty() && isPrivateDir(made.toLocal8Bit())) return made;
  QByteArray base = qgetenv("TMPDIR");
  if (base.isEmpty() || !base.startsWith('/')) base = "/tmp";
  QByteArray templ = base + "/zuvo-" + QByteArray::number(geteuid()) + "-XXXXXX";
  // mkdtemp creates the directory with mode 0700; when it fails, the result is an empty string and
  // made keeps its old value.
  if (mkdtemp(templ.data()) == nullptr) return {};
  made = QString::fromLocal8Bit(templ);
  return made;
}

}  // namespace zuvo::paths

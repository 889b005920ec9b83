/*
 * Locates the LibreOffice program, derives a pipe name from the user's profile path, builds the
 * start arguments and spawns the program detached. The pipe name and arguments together let a
 * later connect reach an instance started earlier for the same profile.
 */
#include "writer_bridge/OfficePipe.h"

#include "platform/process/Subprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace zuvo::writer {

QString officeProgram() {
  const QString packaged = QStringLiteral("/usr/lib/libreoffice/program/soffice");
  // Without an executable packaged file or one on PATH, the packaged path is still returned, so
  // the spawn fails on it rather than on an empty name.
  if (QFileInfo(packaged).isExecutable()) return packaged;
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  return onPath.isEmpty() ? packaged : onPath;
}

QString pipeName() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored and ~/.config is used.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  const QString profile = QDir::cleanPath(config + QStringLiteral("/libreoffice/4"));
  const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(profile), QCryptographicHash::Sha256);
  // The first 16 hex digits of the SHA-256 of the profile path, so the same config directory
  // always gives the same name.
  return QStringLiteral("zuvo_writer_") + QString::fromLatin1(hash.toHex().left(16));
}

QStringList startArguments(const QString& name, bool headless, const QString& profileUrl) {
  QStringList args{QStringLiteral("--accept=pipe,name=%1;urp;").arg(name), QStringLiteral("--nologo")};
  if (!profileUrl.isEmpty())
    args = QStringList{QStringLiteral("-env:UserInstallation=") + profileUrl} + args + QStringList{QStringLiteral("--norestore")};
  // With a profile and headless the order is: --headless, -env:UserInstallation=…, --accept=…,
  // --nologo, --norestore.
  if (headless) args.prepend(QStringLiteral("--headless"));
  return args;
}

pid_t startDetachedChild(const QString& program, const QStringList& arguments) {
  // posix_spawn cannot set the umask: a shell sets it and becomes the program (same pid). A
  // program that cannot run fails here, as the spawn of it would, not in the shell.
  if (!QFileInfo(program).isExecutable()) return -1;
  ExecArguments argv(QStringLiteral("/bin/sh"),
                     QStringList{QStringLiteral("-c"), QStringLiteral("umask 077 && exec \"$0\" \"$@\""), program} + arguments);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  // The child leads a new session and process group, apart from this process's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv.program(), &actions, &attr, argv.argv(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace zuvo::writer

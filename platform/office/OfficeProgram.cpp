/*
 * Finds the LibreOffice start script, derives the default profile and one acceptor pipe name per
 * profile, builds the start arguments, and starts the program through a shell that sets umask 077
 * first.
 */
#include "platform/office/OfficeProgram.h"

#include "platform/fs/Paths.h"
#include "platform/process/Subprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zuvo::office {

QString program() {
  const QString packaged = QString::fromLatin1(kPackagedProgram);
  if (QFileInfo(packaged).isExecutable()) return packaged;
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  // When neither can run, the packaged path is still returned, so startDetached gives -1 for it.
  return onPath.isEmpty() ? packaged : onPath;
}

QString defaultProfile(const QString& configHome) {
  return QDir::cleanPath(configHome + QStringLiteral("/libreoffice/4"));
}

QString acceptorPipeName() {
  const QString profile = defaultProfile(paths::configHomeDirectory());
  const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(profile), QCryptographicHash::Sha256);
  // The first 16 hex digits (64 bits) of the profile path's SHA-256 give each profile path a name
  // of its own.
  return QStringLiteral("zuvo_writer_") + QString::fromLatin1(hash.toHex().left(16));
}

QStringList startArguments(const QString& pipeName, bool headless, const QString& profileUrl) {
  QStringList args{QStringLiteral("--accept=pipe,name=%1;urp;").arg(pipeName), QStringLiteral("--nologo")};
  if (!profileUrl.isEmpty())
    args = QStringList{QStringLiteral("-env:UserInstallation=") + profileUrl} + args + QStringList{QStringLiteral("--norestore")};
  if (headless) args.prepend(QStringLiteral("--headless"));
  return args;
}

pid_t startDetached(const QString& program, const QStringList& arguments) {
  // posix_spawn cannot set the umask: a shell sets it and becomes the program (same pid). A
  // program that cannot run fails here, as the spawn of it would, not in the shell.
  if (!QFileInfo(program).isExecutable()) return -1;
  // In the script $0 is the program and $@ its arguments, so exec passes each argument unsplit,
  // exactly as given.
  return spawnProgram(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("umask 077 && exec \"$0\" \"$@\""), program} + arguments,
                      SpawnOptions{.newSession = true, .defaultSignals = true});
}

}  // namespace zuvo::office

/*
 * Names a user's LibreOffice pipe socket in /tmp and judges, by lstat, whether it is this user's
 * alone.
 */
#include "platform/office/OfficePipes.h"

#include <QFile>

#include <sys/stat.h>

namespace zuvo::officepipes {

QString pipeSocketPath(const QString& name, uid_t uid) {
  return QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(uid).arg(name);
}

PipeState checkPipe(const QString& socketPath, uid_t uid) {
  struct stat st {};
  // lstat does not follow links, so a symlink at the path is judged itself and counts as Foreign.
  if (::lstat(QFile::encodeName(socketPath).constData(), &st) != 0) return PipeState::Absent;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != uid) return PipeState::Foreign;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) ? PipeState::Exposed : PipeState::Ours;
}

}  // namespace zuvo::officepipes

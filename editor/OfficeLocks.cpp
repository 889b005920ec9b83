#include "editor/OfficeLocks.h"

#include "platform/desktop/OfficePipes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zuvo::officelocks {
namespace {

// A lock file is a few hundred bytes; anything far longer is not one.
constexpr qint64 kMaxLockSize = 64 * 1024;

std::optional<struct stat> lstatOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Something accepts connections on the socket. A LibreOffice that is asked nothing reads an
// empty request and goes on listening.
bool answers(const QByteArray& path) {
  sockaddr_un addr{};
  if (size_t(path.size()) >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: held
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  // A full backlog (EAGAIN) is a busy listener, still alive.
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace

QString singleInstancePipe(const QString& profileUrl, unsigned uid) {
  const QByteArray utf16(reinterpret_cast<const char*>(profileUrl.utf16()), profileUrl.size() * 2);
  const QByteArray md5 = QCryptographicHash::hash(utf16, QCryptographicHash::Md5);
  // Each byte in hexadecimal without its leading zero, as LibreOffice writes it.
  QString hash;
  for (const char b : md5) hash += QString::number(static_cast<unsigned char>(b), 16);
  return officepipes::pipeSocketPath(QStringLiteral("SingleOfficeIPC_") + hash, uid);
}

LockState lockState(const QString& lockPath) {
  QFile file(lockPath);
  const std::optional<struct stat> before1 = lstatOf(lockPath);
  if (!before1 || !S_ISREG(before1->st_mode) || before1->st_size > kMaxLockSize ||
      !file.open(QIODevice::ReadOnly))
    return LockState::Unknown;
  const std::optional<LockEntry> entry = parseLock(file.read(kMaxLockSize));
  file.close();
  if (!entry || !sameHost(entry->host, QSysInfo::machineHostName())) return LockState::Unknown;

  const unsigned uid = ::getuid();
  const QString pipe = singleInstancePipe(entry->profileUrl, uid);
  // Only a socket of this user can be the LibreOffice that holds the user's letter. One its
  // group may connect to too (a LibreOffice the user started with umask 002) still proves that
  // LibreOffice alive: nothing is sent to it here.
  const officepipes::PipeState state = officepipes::checkPipe(pipe, uid);
  if ((state != officepipes::PipeState::Ours && state != officepipes::PipeState::Exposed) ||
      !answers(QFile::encodeName(pipe)))
    return LockState::LeftOver;
  const std::optional<struct stat> socket = lstatOf(pipe);
  if (!socket) return LockState::LeftOver;
  // Started after the lock was last written: not the LibreOffice that wrote it.
  const std::optional<struct stat> lock = lstatOf(lockPath);
  if (lock && before(lock->st_mtim, socket->st_mtim)) return LockState::LeftOver;
  return LockState::Held;
}

FolderLocks folderLocks(const QString& folder) {
  FolderLocks out;
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  int leftOver = 0, temps = 0;
  for (const QString& name : names) {
    if (isSaveTempName(name)) ++temps;
    if (!isLockName(name)) continue;
    switch (lockState(folder + QLatin1Char('/') + name)) {
      case LockState::LeftOver: ++leftOver; break;
      case LockState::Held: out.held = true; break;
      case LockState::Unknown: break;
    }
  }
  // A save cut short leaves its temporary file; with no live LibreOffice beside it, it is
  // litter of the one that died (kept in the backup like everything in the folder).
  out.leftOverEntries = leftOver + (leftOver > 0 && !out.held ? temps : 0);
  return out;
}

}  // namespace zuvo::officelocks

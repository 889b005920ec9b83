#include "platform/office/OfficeLocks.h"

#include "platform/fs/Paths.h"
#include "platform/office/OfficePipes.h"
#include "platform/office/OfficeProgram.h"
#include "platform/process/ProcessList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zuvo::officelocks {
namespace {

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

// The local folder of a profile URL; empty when it names none.
QString profileFolder(const QString& url) {
  const QUrl u(url);
  if (!u.isLocalFile()) return {};
  const QString path = QDir::cleanPath(u.toLocalFile());
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

QByteArray valueOf(const QByteArrayList& environment, const QByteArray& name) {
  for (const QByteArray& entry : environment)
    if (entry.startsWith(name + '=')) return entry.mid(name.size() + 1);
  return {};
}

// Whether this user runs a LibreOffice that may hold the profile: one with that profile or
// one whose profile cannot be told. Held too when the process table cannot be read.
bool officeRunsWith(const QString& profile) {
  const uid_t uid = ::getuid();
  bool sawSelf = false;
  for (const ProcessRecord& p : processList()) {
    sawSelf = sawSelf || p.processID == ::getpid();
    if (p.processName != QLatin1String("soffice.bin") || p.userID != uid || processEnded(p.processID)) continue;
    const auto args = processArguments(p.processID);
    const auto env = processEnvironment(p.processID);
    if (!args || !env) return true;  // cannot be read: it could be the one
    const QString running = processProfile(*args, *env);
    if (running.isEmpty() || running == profile) return true;
  }
  return !sawSelf;
}

}  // namespace

QString processProfile(const QByteArrayList& arguments, const QByteArrayList& environment) {
  for (const QByteArray& arg : arguments.mid(1)) {
    for (const char* option : {"-env:UserInstallation=", "--env:UserInstallation="})
      if (arg.startsWith(option)) return profileFolder(QString::fromUtf8(arg.mid(qsizetype(std::strlen(option)))));
  }
  const QString config = paths::configHomeDirectory(QFile::decodeName(valueOf(environment, "XDG_CONFIG_HOME")),
                                                    QFile::decodeName(valueOf(environment, "HOME")));
  if (config.isEmpty()) return {};
  return profileFolder(QUrl::fromLocalFile(office::defaultProfile(config)).toString());
}

QString singleInstancePipe(const QString& profileUrl, unsigned uid) {
  const QByteArray utf16(reinterpret_cast<const char*>(profileUrl.utf16()), profileUrl.size() * 2);
  const QByteArray md5 = QCryptographicHash::hash(utf16, QCryptographicHash::Md5);
  // Each byte in hexadecimal without its leading zero, as LibreOffice writes it.
  QString hash;
  for (const char b : md5) hash += QString::number(static_cast<unsigned char>(b), 16);
  return officepipes::pipeSocketPath(QStringLiteral("SingleOfficeIPC_") + hash, uid);
}

namespace {

// The lock's state, and its entry when it has one.
LockState judge(const QString& lockPath, std::optional<LockEntry>* read) {
  const std::optional<LockEntry> entry = readLock(lockPath);
  if (read) *read = entry;
  if (!entry || !sameHost(entry->host, QSysInfo::machineHostName())) return LockState::Unknown;

  const unsigned uid = ::getuid();
  const QString pipe = singleInstancePipe(entry->profileUrl, uid);
  // Only a socket of this user can be the LibreOffice that holds the user's letter. One its
  // group may connect to too (a LibreOffice the user started with umask 002) still proves that
  // LibreOffice alive: nothing is sent to it here.
  const officepipes::PipeState pipeState = officepipes::checkPipe(pipe, uid);
  if ((pipeState == officepipes::PipeState::Ours || pipeState == officepipes::PipeState::Exposed) &&
      answers(QFile::encodeName(pipe)))
    return LockState::Held;
  const QString profile = profileFolder(entry->profileUrl);
  if (profile.isEmpty() || officeRunsWith(profile)) return LockState::Held;
  return LockState::LeftOver;
}

QString holderOf(const QString& lockName, const std::optional<LockEntry>& entry) {
  const QString document = lockName.mid(7).chopped(1);
  if (!entry) return QStringLiteral("%1 (by a program that does not say who)").arg(document);
  const QString who = entry->author.isEmpty() ? entry->user : QStringLiteral("%1 (%2)").arg(entry->author, entry->user);
  return QStringLiteral("%1 (by %2 on %3 since %4)").arg(document, who, entry->host, entry->date);
}

}  // namespace

LockState lockState(const QString& lockPath) { return judge(lockPath, nullptr); }

FolderLocks folderLocks(const QString& folder) {
  FolderLocks out;
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  int leftOver = 0, temps = 0;
  for (const QString& name : names) {
    if (isSaveTempName(name)) ++temps;
    if (!isLockName(name)) continue;
    std::optional<LockEntry> entry;
    const LockState state = judge(folder + QLatin1Char('/') + name, &entry);
    if (state == LockState::LeftOver) {
      ++leftOver;
      continue;
    }
    out.held = out.held || state == LockState::Held;
    out.heldElsewhere = out.heldElsewhere || state == LockState::Unknown;
    if (out.holder.isEmpty()) out.holder = holderOf(name, entry);
  }
  // A save cut short leaves its temporary file; with no live LibreOffice beside it, it is
  // litter of the one that died (kept in the backup like everything in the folder).
  out.leftOverEntries = leftOver + (leftOver > 0 && !out.held ? temps : 0);
  return out;
}

}  // namespace zuvo::officelocks

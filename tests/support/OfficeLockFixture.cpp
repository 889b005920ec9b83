/*
 * Imitates a running office instance as lock checks see it: a Unix socket listening at the
 * profile's single-instance pipe path, a shell running under the name soffice.bin, and lock files
 * beside documents. The profile URL comes from a unique config folder under the test root.
 * pipePath, lockContent and writeLock are all derived from that URL, so start and run can be used
 * together or alone.
 */
#include "support/OfficeLockFixture.h"

#include "platform/office/OfficeLocks.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zuvo::test {

OfficeInstance::OfficeInstance()
    : configHome_(makeTempDir("profile") + "/" + QUuid::createUuid().toString(QUuid::Id128)) {
  // For config folder X the URL is the file URL of X/libreoffice/4.
  profileUrl_ = QUrl::fromLocalFile(configHome_ + "/libreoffice/4").toString();
}

OfficeInstance::~OfficeInstance() {
  kill();
  stopProcess();
  QFile::remove(pipePath());
}

bool OfficeInstance::run(Profile how) {
  stopProcess();
  // A shell under the name soffice.bin, which the kernel gives the process; it waits on its
  // input until stopped.
  const QString program = makeTempDir("office-bin") + "/soffice.bin";
  // Each run makes a new temp folder, so the link's name is always free.
  if (!QFile::link("/bin/sh", program)) return false;
  // "soffice.bin" becomes the shell's $0. read waits on stdin, so the process lasts until
  // stopProcess kills it.
  QStringList args{"-c", "read line", "soffice.bin"};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", how == Profile::AsDefault ? configHome_ : makeTempDir("other-config"));
  if (how == Profile::OnCommandLine) args << "-env:UserInstallation=" + profileUrl_;
  // The URL differs from this profile's only by its suffix.
  if (how == Profile::Other) args << "-env:UserInstallation=" + profileUrl_ + "-other";
  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(env);
  process_->start(program, args);
  return process_->waitForStarted();
}

void OfficeInstance::stopProcess() {
  if (!process_) return;
  process_->kill();
  process_->waitForFinished();
  process_.reset();
}

QString OfficeInstance::pipePath() const { return zuvo::officelocks::singleInstancePipe(profileUrl_, ::getuid()); }

bool OfficeInstance::start() {
  kill();
  const QByteArray path = QFile::encodeName(pipePath());
  ::unlink(path.constData());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    kill();
    return false;
  }
  return true;
}

void OfficeInstance::kill() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

QByteArray OfficeInstance::lockContent(const QString& host) const {
  const QString h = host.isEmpty() ? QSysInfo::machineHostName() : host;
  return QString(",tester,%1,11.12.2026 03:24,%2;").arg(h, profileUrl_).toUtf8();
}

QString OfficeInstance::writeLock(const QString& document, const QString& host) const {
  const QFileInfo doc(document);
  const QString lock = doc.path() + "/.~lock." + doc.fileName() + "#";
  return writeFile(lock, lockContent(host)) ? lock : QString();
}

void ageFile(const QString& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // utimensat takes the access time, then the modification time. Only the second moves, so 60
  // seconds makes the file one minute older.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace zuvo::test

/*
 * Writes a file through a mkostemp temporary beside it, finishing short or interrupted writes,
 * then runs fsync, close, a rename over the target and an fsync of the parent folder. Reads a file
 * opened with O_NOFOLLOW, once fstat shows it is regular, in 16 KiB reads until end of file. Both
 * put an errnoText reason in the optional error string.
 */
#include "platform/fs/PrivateFile.h"
#include "platform/fs/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

// 0, or the error number. A file system that cannot sync a folder (EINVAL) has nothing to do.
int syncFolderOf(const QString& path) {
  // The folder is opened read-only, as a directory, only to get a descriptor for fsync.
  const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

bool writePrivateFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  // Reads errno before unlinking the temporary, so the reason is the failed step's; an empty name
  // means no temporary exists yet.
  const auto fail = [&](const QByteArray& tmp) {
    if (error) *error = files::errnoText(errno);
    if (!tmp.isEmpty()) ::unlink(tmp.constData());
    return false;
  };
  QByteArray tmpl = QFile::encodeName(path + QStringLiteral(".tmp-XXXXXX"));
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return fail({});
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure as well, so the loop cannot spin.
    if (n <= 0) {
      ::close(fd);
      return fail(tmpl);
    }
    done += n;
  }
  if (fsync(fd) != 0) {
    ::close(fd);
    return fail(tmpl);
  }
  if (::close(fd) != 0) return fail(tmpl);
  if (::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0) return fail(tmpl);
  // Until its folder is synced the rename may not survive a power cut, bringing the old file back.
  const int err = syncFolderOf(path);
  if (err == 0) return true;
  if (error) *error = files::errnoText(QFileInfo(path).absolutePath(), err);
  return false;
}

QByteArray readFileNoFollow(const QString& path, QString* error) {
  const auto fail = [&](int err) {
    if (error) *error = files::errnoText(path, err);
    return QByteArray();
  };
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = QStringLiteral("%1 is not a regular file").arg(path);
    return {};
  }
  QByteArray data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    // A read of zero bytes is end of file.
    if (n == 0) break;
    data.append(buf, n);
  }
  ::close(fd);
  return data;
}

}  // namespace zuvo

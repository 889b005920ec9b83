/*
 * Keeps the letters that hold unsent changes in a new owner-only folder under the home folder.
 * keptLettersFolder picks a time-stamped name not yet taken. keepLetters creates that folder,
 * copies each letter into it without replacing anything, tightens the permissions and logs the
 * result. A kept .zip file is also opened beside itself by extractArchive, using the backup
 * password. Extraction refuses any entry name that could leave the target folder, and it creates
 * every file anew, so no existing file or link is written through.
 */
#include "installer/KeptLetters.h"

#include "platform/fs/FileTree.h"
#include "platform/fs/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::installer {
namespace {

// lstat does not follow links, so a dangling symbolic link also counts as present and is never
// reused as a name.
bool present(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Owner-only, links not followed.
void makeOwnerOnly(const QString& tree) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = QFile::encodeName(tree).toStdString();
  // symlink_status leaves links untouched: only real folders get rwx for the owner and only
  // regular files get rw. Any other kind keeps its mode.
  const auto protect = [&ec](const fs::path& p) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (fs::is_directory(st)) fs::permissions(p, fs::perms::owner_all, ec);
    else if (fs::is_regular_file(st)) fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, ec);
  };
  protect(root);
  // The iterator does not descend through folder links by default. The first error in ec ends the
  // walk quietly, leaving the rest as copied.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) protect(it->path());
}

// An entry name that stays inside the folder: relative, no "." or ".." parts.
bool plainName(const QString& name) {
  // For example "../x", "/etc/x" and "a/./b" are refused, while "docs/letter.odt" passes. Because
  // empty parts are skipped, "a//b" and a trailing "/" for a folder entry pass too.
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) return false;
  for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

bool writeEntry(zip_t* za, zip_uint64_t index, const QByteArray& password, const QString& path, QString* error) {
  zip_file_t* in = zip_fopen_index_encrypted(za, index, 0, password.constData());
  if (!in) {
    *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(zip_strerror(za)));
    return false;
  }
  // O_EXCL together with O_NOFOLLOW fails on any existing path, a link included, so an entry never
  // overwrites or follows anything. The file is created as 0600.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (!ok) *error = files::errnoText(path, errno);
  char buffer[65536];
  // Reads in 64 KiB pieces until zip_fread returns 0. A negative count is a read error, and a
  // short write counts as a failure.
  for (zip_int64_t n; ok && (n = zip_fread(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(zip_file_strerror(in)));
      ok = false;
    } else if (::write(fd, buffer, size_t(n)) != n) {
      *error = files::errnoText(path, errno);
      ok = false;
    }
  }
  // A close error is reported only when nothing failed before, so the first error message is the
  // one kept.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    *error = files::errnoText(path, errno);
    ok = false;
  }
  zip_fclose(in);
  return ok;
}

}  // namespace

QString keptLettersFolder() {
  const QString base = QDir::cleanPath(QDir::homePath()) + QStringLiteral("/ZuvoDoc unsent letters/");
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
  QString folder = base + stamp;
  // When the stamp is taken, the loop tries " 2", then " 3" and so on until a name is free. The
  // folder itself is not created here.
  for (int n = 2; present(folder); ++n) folder = base + stamp + QStringLiteral(" %1").arg(n);
  return folder;
}

bool extractArchive(const QString& archive, const QByteArray& password, const QString& into, QString* error) {
  int code = 0;
  zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
  if (!za) {
    zip_error_t e;
    // zip_open gives only an error code, which is turned into text through a temporary
    // zip_error_t.
    zip_error_init_with_code(&e, code);
    *error = QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_error_strerror(&e)));
    zip_error_fini(&e);
    return false;
  }
  bool ok = files::makeOwnerOnlyFolder(into, error);
  // If the target folder cannot be made, the count is 0 and the loop is skipped.
  const zip_int64_t count = ok ? zip_get_num_entries(za, 0) : 0;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    // A null name becomes an empty string, which plainName refuses.
    const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const QString name = raw ? QString::fromUtf8(raw) : QString();
    if (!plainName(name)) {
      *error = QStringLiteral("%1: the entry \"%2\" is not a plain name").arg(archive, name);
      ok = false;
      // The first bad entry stops the extraction. Entries written before it stay on disk.
      break;
    }
    const QString path = QDir::cleanPath(into + QLatin1Char('/') + name);
    // A name ending in "/" is a folder entry and produces no file.
    if (name.endsWith(QLatin1Char('/'))) {
      ok = files::makeOwnerOnlyFolder(path, error);
      continue;
    }
    // The parent folder is created here because an archive need not list folder entries before
    // their files.
    ok = files::makeOwnerOnlyFolder(QFileInfo(path).path(), error) &&
         writeEntry(za, zip_uint64_t(i), password, path, error);
  }
  // The archive was opened read-only, so it is discarded without any write-back.
  zip_discard(za);
  return ok;
}

bool keepLetters(const std::vector<letters::Unsent>& unsent, const QString& folder, StepLog& log) {
  QString error;
  // Both the common parent and the new folder itself are made owner-only before anything is copied
  // in.
  if (!files::makeOwnerOnlyFolder(QFileInfo(folder).absolutePath(), &error) ||
      !files::makeOwnerOnlyFolder(folder, &error)) {
    log.fail(error);
    return false;
  }
  bool ok = true;
  QSet<QString> taken;
  for (const letters::Unsent& u : unsent) {
    const QString name = QFileInfo(u.source).fileName();
    QString target = folder + QLatin1Char('/') + name;
    // If two letters share a file name, or the name already exists, the token is put in front. For
    // example, a second "a.odt" becomes "<token> a.odt".
    if (taken.contains(target) || present(target)) target = folder + QLatin1Char('/') + u.token + QLatin1Char(' ') + name;
    taken.insert(target);
    if (!files::copyTreeNoReplace(u.source, target, &error)) {
      log.fail(QStringLiteral("%1 could not be kept: %2").arg(u.name, error));
      ok = false;
      // A letter that cannot be copied is logged and skipped, and the others are still kept. The
      // result is then false.
      continue;
    }
    makeOwnerOnly(target);
    if (u.reason.isEmpty())
      logInstallerError(QStringLiteral("%1 holds changes the server never accepted; kept as %2").arg(u.name, target));
    else
      logInstallerError(QStringLiteral("%1 may hold changes the server never accepted, %2; kept as %3")
                            .arg(u.name, u.reason, target));
    // The archive stays as it is; its letter is opened beside it for the user.
    if (QFileInfo(target).isFile() && target.endsWith(QStringLiteral(".zip"))) {
      // "letter.zip" is opened into the folder "letter". If that name exists, opening is skipped.
      // A failed opening is only logged and does not change the result.
      const QString opened = target.chopped(4);
      if (!present(opened) && !extractArchive(target, letters::backupPassword(), opened, &error))
        logInstallerError(QStringLiteral("%1 could not be opened: %2").arg(target, error));
    }
  }
  return ok;
}

}  // namespace zuvo::installer

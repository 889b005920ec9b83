/*
 * Reads LibreOffice lock files and recognizes the names of files word processors keep beside
 * documents. readLock checks the path with lstat (a regular file of at most 64 KiB) before handing
 * its bytes to parseLock, and lockPathOf builds names that isLockName accepts.
 */
#include "platform/office/OfficeLockFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace zuvo::officelocks {

std::optional<LockEntry> parseLock(const QByteArray& content) {
  // Fields separated by ",", the entry ended by ";"; "\" escapes the next character.
  const QString text = QString::fromUtf8(content);
  QStringList fields{QString()};
  bool ended = false;
  for (qsizetype i = 0; i < text.size() && !ended; ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\\') && i + 1 < text.size())
      fields.last() += text[++i];
    else if (c == QLatin1Char(','))
      fields << QString();
    else if (c == QLatin1Char(';'))
      ended = true;
    else
      fields.last() += c;
  }
  if (!ended || fields.size() != 5 || !fields[4].startsWith(QLatin1String("file:///")) || fields[2].isEmpty())
    return std::nullopt;
  return LockEntry{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

bool sameHost(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  if (a.compare(b, Qt::CaseInsensitive) == 0) return true;
  // A short name matches only when one side has no dot: "pc" matches "PC.lan", but "pc.a" does not
  // match "pc.b".
  const QString shortA = a.section(QLatin1Char('.'), 0, 0), shortB = b.section(QLatin1Char('.'), 0, 0);
  return (shortA == a || shortB == b) && shortA.compare(shortB, Qt::CaseInsensitive) == 0;
}

std::optional<LockEntry> readLock(const QString& lockPath) {
  constexpr qint64 kMaxLockSize = 64 * 1024;
  // lstat does not follow a symbolic link, so a link fails the regular-file test instead of being
  // read.
  struct stat st {};
  QFile file(lockPath);
  if (::lstat(QFile::encodeName(lockPath).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxLockSize || !file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return parseLock(file.read(kMaxLockSize));
}

QString lockPathOf(const QString& documentPath) {
  const QFileInfo f(documentPath);
  return f.path() + QStringLiteral("/.~lock.") + f.fileName() + QLatin1Char('#');
}

bool isLockName(const QString& name) {
  // The prefix and "#" take 8 characters, so this needs a document name of at least one character.
  return name.startsWith(QLatin1String(".~lock.")) && name.endsWith(QLatin1Char('#')) && name.size() > 8;
}

bool isSaveTempName(const QString& name) {
  return name.startsWith(QLatin1String("lu")) && name.endsWith(QLatin1String(".tmp"));
}

bool isWordProcessorFileName(const QString& name) {
  return isLockName(name) || isSaveTempName(name) || name.startsWith(QLatin1String("~$")) ||
         (name.startsWith(QLatin1Char('~')) && name.endsWith(QLatin1String(".tmp")));
}

}  // namespace zuvo::officelocks

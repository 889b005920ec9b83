/*
 * Reads processes from a /proc-style tree: each numeric folder's comm, stat and status give name,
 * process group and effective user, with the login name from the user database; other helpers tell
 * whether a process has ended and read its command line or environment.
 */
#include "platform/process/ProcessList.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <vector>

namespace zuvo {
namespace {

// At most limit bytes are read (64 KiB by default); there is no value only when the file cannot be
// opened, and empty or cut-off content still counts.
std::optional<QByteArray> readSmall(const QString& path, qint64 limit = 64 * 1024) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.read(limit);
}

// A command line or environment may be long; one cut short could name the wrong setting.
std::optional<QByteArrayList> nulSeparated(pid_t pid, const QString& procRoot, const char* name) {
  // Up to 4 MiB (4 << 20), well above the 64 KiB default.
  const auto content =
      readSmall(procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(name), 4 << 20);
  if (!content) return std::nullopt;
  QByteArrayList entries = content->split('\0');
  // The file ends in a NUL, which split turns into a trailing empty entry; e.g. "a\0b\0" gives a
  // and b.
  if (!entries.isEmpty() && entries.last().isEmpty()) entries.removeLast();
  return entries;
}

// The fields after "pid (comm) ": the name may hold blanks and parentheses, so they begin
// after the last ')'.
QList<QByteArray> statFields(const QByteArray& stat) {
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return {};
  // E.g. "12 (a) b) S 1 12 ..." gives S, 1, 12, ...: field 0 is the state, field 2 the process
  // group.
  return stat.mid(close + 1).simplified().split(' ');
}

}  // namespace

QString loginName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A 16 KiB buffer; an error and an unknown uid both give an empty name.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return QString::fromLocal8Bit(found->pw_name);
}

std::vector<ProcessRecord> processList(const QString& procRoot) {
  std::vector<ProcessRecord> list;
  const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QString& entry : entries) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric || pid <= 0) continue;
    const QString dir = procRoot + QLatin1Char('/') + entry;
    const auto comm = readSmall(dir + QStringLiteral("/comm"));
    const auto stat = readSmall(dir + QStringLiteral("/stat"));
    const auto status = readSmall(dir + QStringLiteral("/status"));
    if (!comm || !stat || !status) continue;  // ended meanwhile
    const QList<QByteArray> fields = statFields(*stat);
    if (fields.size() < 3) continue;
    ProcessRecord record;
    record.processID = pid_t(pid);
    record.processName = QString::fromUtf8(comm->endsWith('\n') ? comm->chopped(1) : *comm);
    record.processGroup = pid_t(fields[2].toLong());
    for (const QByteArray& line : status->split('\n')) {
      if (!line.startsWith("Uid:")) continue;
      const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
      bool ok = false;
      // Status lists real, effective, saved and filesystem uids; the second is the effective one.
      // A value that does not parse leaves userID empty.
      const unsigned long uid = ids.size() >= 2 ? ids[1].toULong(&ok) : 0;
      if (ok) {
        record.userID = uid_t(uid);
        record.userName = loginName(uid_t(uid));
      }
      // Only the first Uid line counts.
      break;
    }
    list.push_back(std::move(record));
  }
  return list;
}

bool processEnded(pid_t pid, const QString& procRoot) {
  const auto stat = readSmall(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
  if (!stat) return true;
  const QList<QByteArray> fields = statFields(*stat);
  // An empty field list (no ')' in stat) counts as still running.
  return !fields.isEmpty() && (fields[0] == "Z" || fields[0] == "X");
}

std::optional<QByteArrayList> processArguments(pid_t pid, const QString& procRoot) {
  return nulSeparated(pid, procRoot, "cmdline");
}

std::optional<QByteArrayList> processEnvironment(pid_t pid, const QString& procRoot) {
  return nulSeparated(pid, procRoot, "environ");
}

}  // namespace zuvo

/*
 * Answers file-system questions about a watched document through directory listings and stat. The
 * folder's entries, and which of them belong to the word processor, tell whether the document is
 * still held. Its size and nanosecond modification time are compared against the stored
 * whole-second date or the last handled time.
 */
#include "editor/DocumentChanges.h"

#include "platform/office/OfficeLocks.h"
#include "platform/fs/Files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace zuvo::changes {

int folderEntryCount(const QString& folder) {
  // System takes in broken links, sockets and pipes: every entry counts.
  return int(QDir(folder)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .size());
}

int openEntryCount(const QString& folder) {
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (names.isEmpty()) return 0;
  // Example: three word-processor names, one of them left over, give 1 + (3 - 1) = 3.
  const int own = int(std::count_if(names.begin(), names.end(), zuvo::officelocks::isWordProcessorFileName));
  // The folder holds only other files, such as the document itself, so it counts as not empty yet
  // not held.
  if (own == 0) return 1;
  // A second listing: never fewer than none held.
  return 1 + std::max(0, own - zuvo::officelocks::folderLocks(folder).leftOverEntries);
}

std::optional<FileState> fileState(const QString& path, QString* error) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (error) *error = files::errnoText(path, errno);
    return std::nullopt;
  }
  // The nanosecond part of st_mtim is kept, so two saves within one second still differ.
  return FileState{qint64(st.st_size),
                   std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
}

std::optional<std::chrono::nanoseconds> modificationTime(const QString& path, QString* error) {
  const std::optional<FileState> state = fileState(path, error);
  if (!state) return std::nullopt;
  return state->modified;
}

QDateTime toDateTime(std::chrono::nanoseconds time) {
  return QDateTime::fromSecsSinceEpoch(std::chrono::floor<std::chrono::seconds>(time).count());
}

bool isModifiedSince(std::chrono::nanoseconds fileTime, const QDateTime& stored,
                     std::optional<std::chrono::nanoseconds> handled) {
  if (handled) return fileTime > *handled;
  if (!stored.isValid()) return true;
  // Example: stored 10:00:00 and a file at 10:00:00.8 differ by 0.8 s, not modified; a file at
  // 10:00:01.0 reaches the full second and counts.
  const std::chrono::nanoseconds storedTime = std::chrono::milliseconds(stored.toMSecsSinceEpoch());
  return fileTime - storedTime >= std::chrono::seconds(1);
}

}  // namespace zuvo::changes

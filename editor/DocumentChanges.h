// File-system questions of a watched document: does the word processor still hold its
// folder, has it been saved since the stored date.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace zuvo::changes {

// Entries of a shallow listing, hidden ones included; a missing or unreadable folder has 0.
int folderEntryCount(const QString& folder);
// 0 for an empty or missing folder; else 1 and one more for each of the word processor's
// lock files and save temporaries, but those a LibreOffice that is gone left behind. Other
// files beside the document (the user's, such as a copy saved in another format) never keep
// it open: once the word processor has let go of every file, the document counts as closed.
int openEntryCount(const QString& folder);

// The file's content modification time since the epoch; no value (reason in *error) when
// it cannot be read.
std::optional<std::chrono::nanoseconds> modificationTime(const QString& path, QString* error = nullptr);

// What tells a file still being written from a finished one.
struct FileState {
  qint64 size = 0;
  std::chrono::nanoseconds modified{};
  bool operator==(const FileState&) const = default;
};
// No value (reason in *error) when the file cannot be read.
std::optional<FileState> fileState(const QString& path, QString* error = nullptr);

// The date as the stored text has it: whole seconds.
QDateTime toDateTime(std::chrono::nanoseconds time);

// The file counts as saved anew when it is later than the save last handled, compared to the
// nanosecond. Without that time, only the stored text (whole seconds) is known: the file then
// counts when it lies in a later second, and a stored text that could not be read (invalid
// date) counts as modified, so that a damaged row cannot stop every later upload.
bool isModifiedSince(std::chrono::nanoseconds fileTime, const QDateTime& stored,
                     std::optional<std::chrono::nanoseconds> handled = std::nullopt);

}  // namespace zuvo::changes

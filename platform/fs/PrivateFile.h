// Files only this user may read: created exclusively with mode 0600, never through a symlink.
#pragma once

#include <QByteArray>
#include <QString>

namespace zuvo {

// Writes the data to a new temporary file (mode 0600) beside `path`, flushes it, renames it
// over `path` and syncs the folder, so the new file is what a power cut leaves. False with a
// reason on failure; no temporary file is left behind (a failed folder sync comes after the
// rename: `path` then holds the new data, maybe not for good).
bool writePrivateFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a regular file without following a symlink at its place. Empty on failure, with the
// reason in *error (left as it was on success, so an empty file is told apart).
QByteArray readFileNoFollow(const QString& path, QString* error = nullptr);

}  // namespace zuvo

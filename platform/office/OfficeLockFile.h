// The content of LibreOffice's lock file (".~lock.<name>#" beside a document it has open):
// one entry ",user,host,date,profileURL;" naming who holds the document; and the names of
// the files a word processor writes beside a document.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zuvo::officelocks {

struct LockEntry {
  QString author, user, host, date, profileUrl;
};
// The fields of a lock file's content; no value when it is not LibreOffice's format.
std::optional<LockEntry> parseLock(const QByteArray& content);

// The host names match (a short name matches its fully qualified form).
bool sameHost(const QString& a, const QString& b);

// The entry of the lock file at this path: a regular file of LibreOffice's format (a few
// hundred bytes; one far longer is none). No value when it is not one or cannot be read.
std::optional<LockEntry> readLock(const QString& lockPath);

// The lock file LibreOffice writes for this document.
QString lockPathOf(const QString& documentPath);

// A name LibreOffice gives its lock files, or the temporary files of its saves ("lu*.tmp").
bool isLockName(const QString& name);
bool isSaveTempName(const QString& name);
// A file a word processor keeps beside a document it has open: LibreOffice's lock and save
// temporaries, and Word's ("~$<name>", "~*.tmp"). Nothing of the user's work.
bool isWordProcessorFileName(const QString& name);

}  // namespace zuvo::officelocks

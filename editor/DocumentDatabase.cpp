/*
 * Creates the editor's SQLite file, keeps it owner-only, and reads or writes rows of tb_documents.
 * Each call opens its own connection with a busy timeout, so calls share no handle. Database
 * exceptions become false or no value, with the exception text copied into *error.
 */
#include "editor/DocumentDatabase.h"

#include "platform/fs/Files.h"

#include <QFile>
#include <QTemporaryFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cerrno>
#include <initializer_list>
#include <sys/stat.h>

namespace zuvo::documentdb {

namespace {

const QString kDatabaseResource = QStringLiteral(":/ZuvoEditor.sqlite");

// A reader elsewhere (another document's step, a backup tool, an indexer) may hold the file
// for a few seconds; a document that cannot be recorded is not uploaded.
constexpr int kBusyTimeoutMs = 10000;

// Opened read-write without the create flag, so a missing file throws rather than giving an empty
// database without the table.
SQLite::Database open(const QString& path) {
  return SQLite::Database(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE,
                          kBusyTimeoutMs);
}

// A null pointer leaves the message unreported.
void setError(QString* error, const std::exception& e) {
  if (error) *error = QString::fromUtf8(e.what());
}

// Runs one statement with its values bound in order.
bool execute(const QString& databasePath, const char* sql, std::initializer_list<QString> values,
             QString* error) {
  try {
    SQLite::Database db = open(databasePath);
    SQLite::Statement statement(db, sql);
    // SQLite parameters are numbered from 1; each value is bound as UTF-8 text in the order the
    // list gives.
    int index = 1;
    for (const QString& value : values) statement.bind(index++, value.toStdString());
    statement.exec();
    return true;
  } catch (const std::exception& e) {
    setError(error, e);
    return false;
  }
}

}  // namespace

bool createDatabase(const QString& path, QString* error) {
  QFile source(kDatabaseResource);
  if (!source.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("Cannot read the resource %1").arg(kDatabaseResource);
    return false;
  }
  const QByteArray bytes = source.readAll();
  // Written beside it, then moved into place.
  QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
  // On a short write or failed flush nothing appears under the final name, and the temporary file
  // is removed when temp is destroyed.
  if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush()) {
    *error = QStringLiteral("%1 (%2)").arg(temp.errorString(), path);
    return false;
  }
  // Owner-only permissions are set before the move, so the file never sits at its path readable by
  // others.
  temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  int err = 0;
  if (!zuvo::files::renameNoReplace(temp.fileName(), path, nullptr, &err)) {
    *error = QStringLiteral("%1 (%2)").arg(zuvo::files::errnoText(err), path);
    return false;
  }
  // Auto-removal is turned off only after the move succeeds, so the file now at path is not
  // deleted with temp.
  temp.setAutoRemove(false);
  return true;
}

bool protectDatabase(const QString& path, QString* error) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  // lstat does not follow links, so a missing path, a symbolic link or any non-regular file is
  // left alone and counts as success, as does a file with no group or other bits. Example: mode
  // 0644 has 0044 set and becomes 0600.
  if (::lstat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) == 0) return true;
  if (::chmod(p.constData(), st.st_mode & 0700) == 0) return true;
  *error = QStringLiteral("Cannot protect the database %1: %2").arg(path, zuvo::files::errnoText(errno));
  return false;
}

std::optional<std::vector<std::optional<QString>>> modifiedDates(const QString& databasePath,
                                                                  const QString& token,
                                                                  QString* error) {
  try {
    SQLite::Database db = open(databasePath);
    // One entry per matching row, with a null date kept as no value; an empty vector means no row
    // has the token.
    SQLite::Statement query(db, "select * from tb_documents where token=?");
    query.bind(1, token.toStdString());
    std::vector<std::optional<QString>> rows;
    while (query.executeStep()) {
      const SQLite::Column column = query.getColumn("modified");
      if (column.isNull())
        rows.emplace_back();
      else
        rows.emplace_back(QString::fromStdString(column.getString()));
    }
    return rows;
  } catch (const std::exception& e) {
    setError(error, e);
    return std::nullopt;
  }
}

bool insertDocument(const QString& databasePath, const QString& name, const QString& modified,
                    const QString& token, QString* error) {
  return execute(databasePath, "insert into tb_documents(name,modified,token) values (?,?,?)",
                 {name, modified, token}, error);
}

bool updateModified(const QString& databasePath, const QString& modified, const QString& token,
                    QString* error) {
  return execute(databasePath, "UPDATE tb_documents SET modified = ? WHERE token = ?", {modified, token}, error);
}

// Rows are matched by name here, not by token as in updateModified, so every row with that name is
// changed.
bool updateUploaded(const QString& databasePath, const QString& uploaded, const QString& name,
                    QString* error) {
  return execute(databasePath, "UPDATE tb_documents SET uploaded = ? WHERE name = ?", {uploaded, name}, error);
}

}  // namespace zuvo::documentdb

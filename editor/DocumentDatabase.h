// The editor's database file: its creation and modes, and the statements on tb_documents used
// while a document is watched. Every statement opens the database file, runs with bound
// values and closes the file again; a file that cannot be opened (statements never create
// it) makes the statement fail.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace zuvo::documentdb {

// Copies the empty database the editor carries to `path`, owner-only, never replacing what is
// there and never leaving a half-written file behind. False, with the reason in *error.
bool createDatabase(const QString& path, QString* error);
// An existing database file readable by others is made owner-only; links are left alone.
// False, with the reason in *error, when its mode could not be changed.
bool protectDatabase(const QString& path, QString* error);

// "select * from tb_documents where token=?": the `modified` text of every row of the token,
// read whole before anything is updated. A row whose `modified` is NULL gives no value.
// No value at all when the database cannot be opened or the select fails.
// Every call gives the reason of a failure in *error.
std::optional<std::vector<std::optional<QString>>> modifiedDates(const QString& databasePath,
                                                                  const QString& token,
                                                                  QString* error = nullptr);

// "insert into tb_documents(name,modified,token) values (?,?,?)"; false when it fails.
bool insertDocument(const QString& databasePath, const QString& name, const QString& modified,
                    const QString& token, QString* error = nullptr);

// "UPDATE tb_documents SET modified = ? WHERE token = ?"; false when it fails.
bool updateModified(const QString& databasePath, const QString& modified, const QString& token,
                    QString* error = nullptr);

// "UPDATE tb_documents SET uploaded = ? WHERE name = ?"; false when it fails.
bool updateUploaded(const QString& databasePath, const QString& uploaded, const QString& name,
                    QString* error = nullptr);

}  // namespace zuvo::documentdb

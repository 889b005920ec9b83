// The upload side of one watched letter: a save is sent once its file has settled, the status
// reports, and the records of what the server has (the letter's database row and its state
// record). Main thread.
#pragma once

#include "editor/DocInfo.h"
#include "editor/DocumentChanges.h"
#include "editor/DocumentFlow.h"
#include "editor/ViewControllers/SharedPart.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DocumentUploader : public SharedPart<DocumentUploader> {
 public:
  // Sends the letter's file once it has stopped changing: its size and modification time stay
  // the same over the settle time and while its bytes are read. `done` runs once, later, on
  // the main thread; a file that cannot be read is a failed send, never an empty one.
  void uploadWordDocument(const std::shared_ptr<DocInfo>& info,
                          std::function<void(const zuvo::flow::SendResult&)> done);

  // The callback runs once on the main thread: (no error, true) or (the error's text, false).
  using StatusCallback = std::function<void(const std::optional<QString>& error, bool success)>;
  void sendMessagetoServer(const std::shared_ptr<DocInfo>& info, const QString& status, StatusCallback callback);

  // The row to insert for the letter as opened, `modified` as its file's time.
  void rowToRecord(const QString& modified) { unrecordedModified_ = modified; }
  // Inserts the letter's row when it is still missing (the database was busy or broken at the
  // opening). False, with the reason in *error, when it is missing still.
  bool recordDocument(const std::shared_ptr<DocInfo>& info, std::optional<QString>* error = nullptr);
  // The save of this time is on the server: the row's dates and the state record say so.
  void recordUpload(const std::shared_ptr<DocInfo>& info, std::chrono::nanoseconds sent);
  // The copy of this modification time is the server's (kept where the installer reads it).
  static void recordServerCopy(const std::shared_ptr<DocInfo>& info, std::chrono::nanoseconds modified);
  // The `modified` dates of the token's rows (invalid where unreadable); none when the
  // database could not be read.
  static std::optional<QList<QDateTime>> storedDates(const QString& token, QString* error);

  // "yyyy-MM-dd HH:mm:ss" in the user's time zone (Gregorian, ASCII digits): the `modified`
  // text of tb_documents. Parsing other text gives an invalid date.
  static QString formatModifiedDate(const QDateTime& date);
  static QDateTime parseModifiedDate(const QString& text);

 private:
  void settleThenSend(const std::shared_ptr<DocInfo>& info, std::optional<zuvo::changes::FileState> seen,
                      std::function<void(const zuvo::flow::SendResult&)> done);

  std::optional<QString> unrecordedModified_;  // the row's `modified` while the row is missing
};

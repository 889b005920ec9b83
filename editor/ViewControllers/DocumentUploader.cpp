// Everything here runs on the main thread: every network completion arrives there.
#include "editor/ViewControllers/DocumentUploader.h"

#include "common/DocumentUpload.h"
#include "common/LetterState.h"
#include "common/Log.h"
#include "editor/DocumentDatabase.h"
#include "editor/GlobalData.h"
#include "platform/net/HttpClient.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// How long a saved file must stay unchanged before it counts as complete: longer than the
// pauses of a word processor that writes a file in pieces.
constexpr std::chrono::milliseconds kSettleTime{1500};

// The `modified` column's text, shared by formatModifiedDate and parseModifiedDate so that a date
// written by one reads back through the other; it holds whole seconds only, so any sub-second part
// is dropped on the way.
constexpr auto kModifiedFormat = "yyyy-MM-dd HH:mm:ss";

QString databasePath() { return GlobalData::sharedGlobalData().getDatabasePath(); }

// upload_url carries its own trailing "/"; nothing is put between the two.
QUrl uploadEndpoint(const DocInfo& info) { return QUrl(info.uploadURL + QStringLiteral("plugin/upload.php")); }

// The platform's default text of a date: UTC, "yyyy-MM-dd HH:mm:ss +0000".
QString uploadedText() {
  // The time is already UTC, so the offset is appended as fixed text rather than formatted from a
  // zone.
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral(" +0000");
}

}  // namespace

void DocumentUploader::uploadWordDocument(const std::shared_ptr<DocInfo>& info,
                                          std::function<void(const zuvo::flow::SendResult&)> done) {
  // The first pass has no earlier state, so `seen` cannot equal `now`: a readable file is always
  // looked at again one settle time later before anything is sent.
  settleThenSend(info, std::nullopt, std::move(done));
}

void DocumentUploader::settleThenSend(const std::shared_ptr<DocInfo>& info,
                                      std::optional<zuvo::changes::FileState> seen,
                                      std::function<void(const zuvo::flow::SendResult&)> done) {
  // The shared hold on the uploader's owner goes into the timer and the network completion, so it
  // lives until `done` has run.
  auto self = this->self();
  QString error;
  const std::optional<zuvo::changes::FileState> now = zuvo::changes::fileState(info->destinationFilePath, &error);
  std::optional<QByteArray> body;
  // Settled only when two readings one settle time apart agree; an unreadable file (`now` empty)
  // is never settled and falls through to the failure below.
  bool settled = now && seen == now;
  if (settled) {
    body = zuvo::upload::multipartBodyFromFile(info->fileName, info->destinationFilePath, {}, &error);
    // Reading the bytes takes time, and a state that changed meanwhile means the body may mix two
    // saves, so it waits again; a failed read keeps `settled` true so it reaches the failure path
    // instead of looping.
    settled = !body || zuvo::changes::fileState(info->destinationFilePath) == now;
  }
  // Example: a reading of size 10 at time t followed, one settle time later, by the same size and
  // time is sent; if the second reading shows a new time, that reading becomes `seen` and the wait
  // starts over.
  if (now && !settled) {
    QTimer::singleShot(kSettleTime, QCoreApplication::instance(),
                       [self, info, now, done] { self->settleThenSend(info, now, done); });
    return;
  }
  if (!body) {
    // An empty body would overwrite the server's copy: fail as a transfer would, later on
    // the main thread, so the current pass starts nothing more.
    const zuvo::flow::SendResult failed{now ? std::optional(now->modified) : std::nullopt, false, error};
    // A zero timer makes `done` run after the caller has returned, never inside it.
    QTimer::singleShot(0, QCoreApplication::instance(), [self, failed, done] { done(failed); });
    return;
  }
  // The time reported is the one checked before the read, which the second check showed the body
  // matches.
  const std::chrono::nanoseconds sent = now->modified;
  zuvo::http::SessionManager::manager()->dataTask(
      "POST", uploadEndpoint(*info), *body, zuvo::upload::multipartContentType(), {},
      [self, sent, done](const zuvo::http::Result& result) {
        // Success carries empty error text; a failed transfer carries the error's description.
        done({sent, result.ok(), result.ok() ? QString() : result.error.description});
      });
}

void DocumentUploader::sendMessagetoServer(const std::shared_ptr<DocInfo>& info, const QString& status,
                                           StatusCallback callback) {
  zuvo::logInfo(QStringLiteral("%1 : Sending message to server with status %2").arg(info->fileName, status));
  zuvo::http::SessionManager::manager()->dataTask(
      "POST", uploadEndpoint(*info), zuvo::upload::statusBody(status, info->token, info->fileName),
      std::nullopt, {}, [info, callback = std::move(callback)](const zuvo::http::Result& result) {
        if (!result.ok()) {
          zuvo::logError(QStringLiteral("%1 - An error occurred while updating status. Error : %2")
                             .arg(info->fileName, result.error.description));
          // The callback is optional; each path calls it at most once.
          if (callback) callback(result.error.description, false);
          return;
        }
        if (callback) callback(std::nullopt, true);
      });
}

bool DocumentUploader::recordDocument(const std::shared_ptr<DocInfo>& info, std::optional<QString>* error) {
  // Nothing pending means the row was already inserted or rowToRecord was never called; that
  // counts as success, so repeated calls do no database work.
  if (!unrecordedModified_) return true;
  QString why;
  if (!zuvo::documentdb::insertDocument(databasePath(), info->fileName, *unrecordedModified_, info->token, &why)) {
    zuvo::logError(QStringLiteral("Error while inserting document details into database"));
    zuvo::logError(QStringLiteral("%1 : %2").arg(info->fileName, why));
    if (error) *error = why;
    return false;
  }
  // Cleared only after a successful insert, so a failed one is tried again by the next call.
  unrecordedModified_.reset();
  zuvo::logInfo(QStringLiteral("%1 : Document details inserted into database successfully").arg(info->fileName));
  return true;
}

void DocumentUploader::recordUpload(const std::shared_ptr<DocInfo>& info, std::chrono::nanoseconds sent) {
  // The state record comes first, then the two row updates; each failure is only logged, and the
  // updates after it still run.
  recordServerCopy(info, sent);
  const QString& name = info->fileName;
  const QString db = databasePath();
  QString why;
  // The row is found by token and gets the sent save's time in the user's zone; the uploaded date
  // below is matched by file name instead.
  if (!zuvo::documentdb::updateModified(db, formatModifiedDate(zuvo::changes::toDateTime(sent)), info->token, &why)) {
    zuvo::logError(QStringLiteral("%1 : Error occurred while updating modified status in database").arg(name));
    zuvo::logError(QStringLiteral("%1 : %2").arg(name, why));
  }
  if (!zuvo::documentdb::updateUploaded(db, uploadedText(), name, &why)) {
    zuvo::logError(QStringLiteral("%1 : An error occurred while update document modified date into database")
                       .arg(name));
    zuvo::logError(QStringLiteral("%1 : %2").arg(name, why));
  }
}

void DocumentUploader::recordServerCopy(const std::shared_ptr<DocInfo>& info, std::chrono::nanoseconds modified) {
  QString why;
  if (!zuvo::letters::recordAccepted(GlobalData::sharedGlobalData().getEditorDataPath(), info->token, info->fileName,
                                     modified, &why))
    zuvo::logError(QStringLiteral("%1 : %2").arg(info->fileName, why));
}

std::optional<QList<QDateTime>> DocumentUploader::storedDates(const QString& token, QString* error) {
  const auto rows = zuvo::documentdb::modifiedDates(databasePath(), token, error);
  if (!rows) return std::nullopt;
  QList<QDateTime> dates;
  // An unreadable value becomes an invalid QDateTime, so the list keeps one entry per row.
  for (const std::optional<QString>& text : *rows) dates << (text ? parseModifiedDate(*text) : QDateTime());
  return dates;
}

// QDateTime's own formatting uses the C locale, so digits stay ASCII whatever the user's
// locale; the time zone is the user's.
QString DocumentUploader::formatModifiedDate(const QDateTime& date) {
  return date.toLocalTime().toString(QLatin1String(kModifiedFormat));
}

QDateTime DocumentUploader::parseModifiedDate(const QString& text) {
  // Text of another shape gives an invalid date; a valid one is read as local time, matching
  // formatModifiedDate.
  return QDateTime::fromString(text, QLatin1String(kModifiedFormat));
}

#include "platform/desktop/AlertLog.h"

#include "platform/core/ErrorReport.h"
#include "platform/core/TestHooks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo::alertlog {
namespace {

bool appendToAlertLog(const QString& file, const QJsonObject& o) {
  const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  // One write on an O_APPEND descriptor keeps lines of several processes whole.
  const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size();
  ::close(fd);
  return ok;
}

// False when the alert log is not in use. extra goes into the line too.
bool logged(const QString& message, const QString& informative, const QStringList& buttons, AlertStyle style,
            const QJsonObject& extra = {}) {
  const QString logFile = testhooks::alertLogFile();
  if (logFile.isEmpty()) return false;
  QJsonObject o{{"message", message},
                {"informative", informative},
                {"buttons", QJsonArray::fromStringList(buttons)}};
  if (style == AlertStyle::Warning) o.insert("style", "warning");
  for (auto i = extra.begin(); i != extra.end(); ++i) o.insert(i.key(), i.value());
  if (!appendToAlertLog(logFile, o))
    reportError(QStringLiteral("Could not record alert in %1").arg(logFile));
  return true;
}

// On the main thread events go on meanwhile, as under a modal alert.
void waitAsAPersonWould(std::chrono::milliseconds delay) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    QEventLoop loop;
    QTimer::singleShot(delay, &loop, &QEventLoop::quit);
    loop.exec();
  } else {
    QThread::msleep(static_cast<unsigned long>(delay.count()));
  }
}

}  // namespace

std::optional<int> answer(const QString& message, const QString& informative, const QStringList& buttons,
                          AlertStyle style, int noButton) {
  const QString wanted = testhooks::alertAnswer();
  const qsizetype named = wanted.isEmpty() ? -1 : buttons.indexOf(wanted);
  const bool hold = testhooks::holdAlerts();
  int answer = named < 0 ? 0 : int(named);
  QJsonObject extra;
  if (named < 0 && style == AlertStyle::Warning && !hold) {
    const qsizetype cancel = buttons.indexOf(QStringLiteral("Cancel"));
    answer = cancel < 0 ? noButton : int(cancel);
    extra.insert("answer", cancel < 0 ? QJsonValue() : QJsonValue(buttons[cancel]));
  }
  if (!logged(message, informative, buttons, style, extra)) return std::nullopt;
  if (!extra.isEmpty())
    reportError(QStringLiteral("Alert log: no answer named for the warning \"%1\" (ZUVO_ALERT_ANSWER); answered %2")
                    .arg(message, answer < 0 ? QStringLiteral("with no button") : buttons[answer]));
  if (hold) {
    // Never answered: whoever called waits here, as behind an alert left on screen.
    QEventLoop open;
    open.exec();
  }
  if (const auto delay = testhooks::alertDelay()) waitAsAPersonWould(*delay);
  return answer;
}

bool recordUnanswered(const QString& message, const QString& informative, const QStringList& buttons) {
  if (!logged(message, informative, buttons, AlertStyle::Informational)) return false;
  // The main thread is taken as long as a person would take; callers are not.
  if (const auto delay = testhooks::alertDelay()) waitAsAPersonWould(*delay);
  return true;
}

}  // namespace zuvo::alertlog

/*
 * Wraps a QProcess that runs a built program with a prepared environment, and keeps its stderr as
 * text that tests can poll. The alert log path is fixed in the environment when the object is
 * built. start launches the program with stdout discarded, output keeps adding to the stderr text
 * over calls, and the waitFor helpers poll through waitUntil until their condition holds or the
 * time runs out.
 */
#include "support/ProgramProcess.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

namespace zuvo::test {

ProgramProcess::ProgramProcess(QString program, std::chrono::milliseconds outputWait)
    : program_(std::move(program)), outputWait_(outputWait), env_(QProcessEnvironment::systemEnvironment()) {
  // An alert log path the test set itself is kept; otherwise each instance gets a new temp file
  // path.
  if (!env_.contains(QStringLiteral("ZUVO_ALERT_LOG")))
    env_.insert(QStringLiteral("ZUVO_ALERT_LOG"), makeTempDir(QStringLiteral("alerts")) + QStringLiteral("/alerts.jsonl"));
}

ProgramProcess::~ProgramProcess() { stop(); }

QString ProgramProcess::alertLogPath() const { return env_.value(QStringLiteral("ZUVO_ALERT_LOG")); }

bool ProgramProcess::start(const QStringList& arguments) {
  process_.setProcessEnvironment(env_);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  // Only stderr is kept. stdout goes to the null device, so it needs no reading while the program
  // runs.
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(binaryPath(program_), arguments);
  return process_.waitForStarted();
}

void ProgramProcess::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

bool ProgramProcess::isRunning() const { return process_.state() == QProcess::Running; }

bool ProgramProcess::waitForFinished(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return !isRunning(); }, timeout);
}

long ProgramProcess::statusKiB(const char* field) const {
  const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid()));
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

bool ProgramProcess::resetPeak() const {
  const int fd = ::open(QStringLiteral("/proc/%1/clear_refs").arg(pid()).toLocal8Bit().constData(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

QString ProgramProcess::output() {
  // readAllStandardError takes what is buffered off the process, so it is appended to stderr_ to
  // keep all the output across calls.
  stderr_ += process_.readAllStandardError();
  return QString::fromUtf8(stderr_);
}

bool ProgramProcess::waitForOutput(const QString& text, std::optional<std::chrono::milliseconds> timeout) {
  return waitUntil([&] { return output().contains(text); }, timeout.value_or(outputWait_));
}

bool ProgramProcess::waitForOutput(const QString& text, int times, std::optional<std::chrono::milliseconds> timeout) {
  // Counts over all the output so far, so with times = 2 the text must have appeared twice.
  return waitUntil([&] { return output().count(text) >= times; }, timeout.value_or(outputWait_));
}

}  // namespace zuvo::test

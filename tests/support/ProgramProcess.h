// Runs one of the project's programs for a test, under the test's own home and session bus:
// its alerts answered at once and kept in a log for the test to read (ZUVO_ALERT_LOG, set
// unless the test sets it), its console log (stderr) kept as well.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace zuvo::test {

class ProgramProcess {
 public:
  // `program`: its path in the build tree ("editor/ZuvoEditor"); `outputWait`: how long
  // waitForOutput waits unless told.
  ProgramProcess(QString program, std::chrono::milliseconds outputWait);
  ~ProgramProcess();  // stops the program
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Before start(): extra environment (PATH of fakes, ...).
  QProcessEnvironment& environment() { return env_; }
  QString alertLogPath() const;

  // Returns once the program runs (or could not be started).
  bool start(const QStringList& arguments);
  // Asks it to end (SIGTERM), and kills it when it has not within 5 s.
  void stop();
  bool isRunning() const;
  // Waits for the program to end by itself; false when it still runs.
  bool waitForFinished(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int exitCode() const { return process_.exitCode(); }
  // Ended by itself, not by a signal.
  bool exitedNormally() const { return process_.exitStatus() == QProcess::NormalExit; }
  qint64 pid() const { return process_.processId(); }

  // A field of its /proc status in KiB ("VmHWM": its peak), -1 when unknown; resetPeak starts
  // a new peak from what it holds now.
  long statusKiB(const char* field) const;
  bool resetPeak() const;

  // Everything it wrote to stderr (its console log) so far.
  QString output();
  bool waitForOutput(const QString& text, std::optional<std::chrono::milliseconds> timeout = {});
  // Until the text stands in the output `times` times.
  bool waitForOutput(const QString& text, int times, std::optional<std::chrono::milliseconds> timeout = {});

 private:
  QString program_;
  std::chrono::milliseconds outputWait_;
  QProcess process_;
  QProcessEnvironment env_;
  QByteArray stderr_;
};

}  // namespace zuvo::test

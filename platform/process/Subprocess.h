// Child processes without a shell and without Qt's event loop: the one place a program is
// spawned, and running a helper tool to its end from any thread with a time limit after which
// the tool is killed.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <sys/types.h>

namespace zuvo {

// How a child starts besides its stdin, which is always /dev/null.
struct SpawnOptions {
  bool newSession = false;      // a session of its own (setsid), away from the caller's terminal
  bool defaultSignals = false;  // no signal blocked, every signal at its default action
  bool discardOutput = false;   // stdout and stderr to /dev/null
};

// Starts the program with exactly these arguments (UTF-8; the path in the file-name encoding).
// Its pid, which the caller reaps; -1 when it cannot start, with the system's error number in
// *error (glibc reports a failed exec, a missing file or no permission, here).
pid_t spawnProgram(const QString& program, const QStringList& arguments, const SpawnOptions& options,
                   int* error = nullptr);

enum class ToolResult { Exited, FailedToStart, TimedOut };

struct ToolOutcome {
  ToolResult result = ToolResult::FailedToStart;
  int exitCode = -1;   // for Exited; -1 when ended by a signal
  QString error;       // for FailedToStart: the system's reason
};

// Starts the program with exactly these arguments and polls in `step` intervals (sleeping at
// least once) until it has ended; after `limit` it is killed and reaped. Its output goes
// to /dev/null.
ToolOutcome runToolAndWait(const QString& program, const QStringList& arguments,
                           std::chrono::milliseconds limit,
                           std::chrono::milliseconds step = std::chrono::milliseconds(50));

}  // namespace zuvo

/*
 * Spawns programs with posix_spawn and the caller's environment, stdin always from /dev/null,
 * optionally with output discarded, a new session and default signal handling. It also runs a tool
 * to its end by polling waitpid until a deadline, after which the tool is killed and reaped.
 */
#include "platform/process/Subprocess.h"
#include "platform/fs/Files.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zuvo {

namespace {

// An argv for exec: the program path and the arguments, ending in a null pointer.
class ExecArguments {
 public:
  ExecArguments(const QString& program, const QStringList& arguments) {
    storage_.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) storage_.push_back(a.toUtf8());
    // Pointers are taken only once storage_ is complete, so no later push_back reallocates the
    // vector under them.
    for (QByteArray& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  const char* program() const { return storage_.front().constData(); }
  char* const* argv() { return pointers_.data(); }

 private:
  std::vector<QByteArray> storage_;
  std::vector<char*> pointers_;
};

void setUpFiles(posix_spawn_file_actions_t* actions, const SpawnOptions& options) {
  // This opens /dev/null on fd 0 in the child; stdout and stderr stay the caller's unless they are
  // discarded.
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.discardOutput) return;
  posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
}

void setUpAttributes(posix_spawnattr_t* attr, const SpawnOptions& options) {
  short flags = 0;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (options.defaultSignals) {
    // An empty mask unblocks every signal and a full default set resets each one, so a signal the
    // caller blocked or ignored does not carry over to the child.
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
  }
  posix_spawnattr_setflags(attr, flags);
}

}  // namespace

pid_t spawnProgram(const QString& program, const QStringList& arguments, const SpawnOptions& options, int* error) {
  ExecArguments exec(program, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  setUpFiles(&actions, options);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  setUpAttributes(&attr, options);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exec.program(), &actions, &attr, exec.argv(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // On success *error is set too, to 0.
  if (error) *error = rc;
  return rc == 0 ? pid : -1;
}

ToolOutcome runToolAndWait(const QString& program, const QStringList& arguments,
                           std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  ToolOutcome outcome;
  int error = 0;
  const pid_t pid = spawnProgram(program, arguments, SpawnOptions{.discardOutput = true}, &error);
  if (pid < 0) {
    outcome.error = files::errnoText(error);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Sleeping first means that even a tool that ends at once costs one step.
    std::this_thread::sleep_for(step);
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      outcome.result = ToolResult::Exited;
      // A tool ended by a signal has no exit status and keeps -1.
      outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return outcome;
    }
    if (r < 0 && errno != EINTR) {  // reaped elsewhere: treat as ended
      outcome.result = ToolResult::Exited;
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught; the blocking waitpid then reaps the tool, so no zombie stays
      // behind.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.result = ToolResult::TimedOut;
      return outcome;
    }
  }
}

}  // namespace zuvo

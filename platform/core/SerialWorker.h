// One thread of its own that runs the jobs posted to it one at a time, in the order they were
// posted. For work that must not hold up its caller but must keep its order (SANE calls, page
// writes, log lines, LibreOffice calls). Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zuvo {

class SerialWorker {
 public:
  using Job = std::function<void()>;
  using Ticket = std::uint64_t;

  // What stop() does with the jobs posted and not yet started.
  enum class AtStop { RunQueued, DropQueued };

  struct Options {
    const char* threadName = nullptr;  // shown by ps and debuggers; at most 15 characters
    AtStop atStop = AtStop::RunQueued;
    // A job may be a call that never returns: stop() leaves a busy thread to end on its own
    // (after what is queued, per atStop) instead of waiting for it.
    bool leaveBusyThread = false;
  };

  explicit SerialWorker(Options options);
  SerialWorker() : SerialWorker(Options{}) {}
  ~SerialWorker();  // stop()
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs job after every job posted before it. Posted after stop(), it never runs.
  Ticket post(Job job);
  // Returns once the job of this ticket, and so every one posted before it, has run or been
  // dropped. On the worker's own thread it returns at once: a job cannot wait for itself.
  void waitFor(Ticket ticket);
  // Runs job after the jobs posted before it and returns once it has run. When none is queued
  // or running it runs on the calling thread (the worker takes up later jobs after it), which
  // spares the hand-over. On the worker's own thread it is only posted.
  void runAndWait(Job job);
  // Drops the jobs not yet started; returns once none is running.
  void dropQueued();

  bool busy() const;             // a job queued or running
  bool hasQueued() const;        // a job waiting to start
  bool onWorkerThread() const;   // called from a job

  // Ends the thread: queued jobs run or are dropped (Options::atStop), then the thread is
  // waited for, unless Options::leaveBusyThread and a job is still queued or running.
  void stop();

 private:
  struct State;
  static void loop(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
};

}  // namespace zuvo

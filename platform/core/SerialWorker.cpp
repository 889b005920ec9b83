/*
 * Keeps a State shared by the object and its thread. One mutex guards the queue, the ticket
 * counters and the running and stopping flags. Each post takes the next ticket, and doneThrough
 * tells waiters how far work has finished. settle recomputes doneThrough whenever a job ends or
 * the queue is cleared. runAndWait may run a job on the caller's thread by setting running, and
 * the loop's wait respects that flag, so no two jobs ever overlap.
 */
#include "platform/core/SerialWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace zuvo {

struct SerialWorker::State {
  struct Entry {
    Ticket ticket;
    Job job;
  };

  explicit State(const Options& o) : options(o) {}

  // Callers hold mutex. Every ticket up to the one before the first queued job has run or
  // been dropped once nothing runs.
  void settle() {
    // For example, with posted at 7 and the front queued ticket at 5, doneThrough becomes 4. With
    // an empty queue it becomes 7, which also counts jobs refused after stop as done.
    doneThrough = queue.empty() ? posted : queue.front().ticket - 1;
    done.notify_all();
  }
  bool idle() const { return !running && queue.empty(); }

  const Options options;
  mutable std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<Entry> queue;
  Ticket posted = 0, doneThrough = 0;
  bool running = false;  // a job runs, on the thread or on a caller of runAndWait
  bool stopping = false;
  std::thread::id threadId;
  std::thread thread;
};

SerialWorker::SerialWorker(Options options) : state_(std::make_shared<State>(options)) {
  // threadId is written under the lock that the thread takes before it runs any job, so a job
  // calling onWorkerThread sees it. onWorkerThread reads only the id, never the thread object that
  // stop moves away.
  std::lock_guard lock(state_->mutex);
  state_->thread = std::thread(loop, state_);
  state_->threadId = state_->thread.get_id();
}

SerialWorker::~SerialWorker() { stop(); }

// std::thread copies the shared_ptr, so the State outlives a detached thread.
void SerialWorker::loop(const std::shared_ptr<State>& state) {
  if (state->options.threadName) pthread_setname_np(pthread_self(), state->options.threadName);
  std::unique_lock lock(state->mutex);
  for (;;) {
    // The worker also waits while a job runs on a caller of runAndWait.
    state->wake.wait(lock, [&] { return !state->running && (state->stopping || !state->queue.empty()); });
    // The loop leaves only when stopping with nothing queued, so RunQueued drains the queue first.
    if (state->queue.empty()) return;  // stopping, and nothing left to run
    Job job = std::move(state->queue.front().job);
    state->queue.pop_front();
    state->running = true;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next one starts
    lock.lock();
    state->running = false;
    state->settle();
  }
}

SerialWorker::Ticket SerialWorker::post(Job job) {
  std::lock_guard lock(state_->mutex);
  // A ticket is taken even after stop, so that waitFor on it can return once settle counts it.
  const Ticket ticket = ++state_->posted;
  if (state_->stopping) {
    if (!state_->running) state_->settle();  // else the running job's end settles it
    return ticket;
  }
  state_->queue.push_back({ticket, std::move(job)});
  state_->wake.notify_one();
  return ticket;
}

void SerialWorker::waitFor(Ticket ticket) {
  // On the worker's own thread this returns at once, because the job it waits for could never run
  // while it waits.
  if (onWorkerThread()) return;
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->doneThrough >= ticket; });
}

void SerialWorker::runAndWait(Job job) {
  if (!onWorkerThread()) {
    std::unique_lock lock(state_->mutex);
    if (state_->idle() && !state_->stopping) {
      state_->running = true;
      // The job takes a ticket without being queued. settle then counts it, and notify_one lets
      // the worker start jobs posted meanwhile.
      ++state_->posted;
      lock.unlock();
      job();
      lock.lock();
      state_->running = false;
      state_->settle();
      state_->wake.notify_one();
      return;
    }
  }
  // On the worker thread, or when the worker is busy, the job is queued. From the worker itself
  // waitFor returns at once, so the job is only posted.
  waitFor(post(std::move(job)));
}

void SerialWorker::dropQueued() {
  std::unique_lock lock(state_->mutex);
  state_->queue.clear();
  // While a job runs, its own end calls settle.
  if (!state_->running) state_->settle();
  if (onWorkerThread()) return;
  // Waiting here on the worker thread would never end, so only other threads wait for the running
  // job.
  state_->done.wait(lock, [&] { return !state_->running; });
}

bool SerialWorker::busy() const {
  std::lock_guard lock(state_->mutex);
  return !state_->idle();
}

bool SerialWorker::hasQueued() const {
  std::lock_guard lock(state_->mutex);
  return !state_->queue.empty();
}

bool SerialWorker::onWorkerThread() const { return std::this_thread::get_id() == state_->threadId; }

void SerialWorker::stop() {
  std::unique_lock lock(state_->mutex);
  // After the first call the thread has been moved out, so a second call returns here.
  if (!state_->thread.joinable()) return;
  state_->stopping = true;
  if (state_->options.atStop == AtStop::DropQueued) {
    state_->queue.clear();
    if (!state_->running) state_->settle();
  }
  state_->wake.notify_all();
  std::thread thread = std::move(state_->thread);
  const bool leave = state_->options.leaveBusyThread && !state_->idle();
  lock.unlock();
  // A thread cannot join itself, so stop called from a job detaches. A detached thread keeps the
  // State through its shared_ptr.
  if (leave || onWorkerThread()) thread.detach();
  else thread.join();
}

}  // namespace zuvo

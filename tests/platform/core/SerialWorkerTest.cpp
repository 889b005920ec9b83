// The one-thread worker: order, what stop does with queued jobs, waiting for a job, and a job
// that never returns.
#include "platform/core/SerialWorker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using zuvo::SerialWorker;
using zuvo::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// A one-shot event: one thread sets it, another waits for it, bounded so that a fault fails
// and never hangs.
class Event {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A job that has arrived waits until the test opens the gate.
struct Gate {
  Event arrived, opened;
};

// The jobs' marks, in the order they ran, from any thread.
struct Marks {
  void add(int n) {
    std::lock_guard lock(mutex);
    seen.push_back(n);
  }
  std::vector<int> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<int> seen;
};

TEST(SerialWorker, StopRunsOrDropsTheQueuedJobsAfterTheRunningOne) {
  const struct {
    SerialWorker::AtStop atStop;
    std::vector<int> ran;
  } cases[] = {
      {SerialWorker::AtStop::RunQueued, {0, 1, 2, 3}},
      {SerialWorker::AtStop::DropQueued, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.atStop));
    Marks marks;
    Gate gate;
    SerialWorker worker({.threadName = "test-worker", .atStop = c.atStop});
    worker.post([&] {
      gate.arrived.set();
      ASSERT_TRUE(gate.opened.wait());
      marks.add(0);
    });
    for (int i = 1; i < 4; ++i) worker.post([&marks, i] { marks.add(i); });
    ASSERT_TRUE(gate.arrived.wait());
    EXPECT_TRUE(worker.busy());
    EXPECT_TRUE(worker.hasQueued());
    // Dropping empties the queue at once; the running job then ends.
    std::thread opener([&] {
      if (c.atStop == SerialWorker::AtStop::DropQueued) {
        EXPECT_TRUE(waitUntil([&] { return !worker.hasQueued(); }));
      }
      gate.opened.set();
    });
    worker.stop();  // waits for the running job, whatever happens to the queued ones
    opener.join();
    EXPECT_EQ(marks.get(), c.ran);
    // Its ticket counts as done: nothing waits for a job that will never run.
    auto waited = std::async(std::launch::async, [&] { worker.waitFor(worker.post([&] { marks.add(9); })); });
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready) << "waiting for a job posted after stop hangs";
    EXPECT_EQ(marks.get(), c.ran) << "a job posted after stop never runs";
  }
}

TEST(SerialWorker, WaitingForAJobAndRunningOneInTurn) {
  Marks marks;
  Gate gate;
  SerialWorker worker;
  // Idle: runAndWait runs on the caller's thread.
  std::thread::id ranOn;
  worker.runAndWait([&] { ranOn = std::this_thread::get_id(); });

  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Busy: it waits its turn behind the jobs posted before it, on the worker.
  worker.post([&] {
    ASSERT_TRUE(gate.opened.wait());
    marks.add(1);
  });
  const SerialWorker::Ticket second = worker.post([&] { marks.add(2); });
  std::thread opener([&] { gate.opened.set(); });
  worker.runAndWait([&] { marks.add(3); });
  opener.join();
  EXPECT_EQ(marks.get(), (std::vector<int>{1, 2, 3}));
  worker.waitFor(second);  // long done: returns at once

  // A job that waits for the worker, or runs something in turn on it, does not wait for itself.
  std::atomic<bool> inner = false;
  const SerialWorker::Ticket outer = worker.post([&] {
    EXPECT_TRUE(worker.onWorkerThread());
    worker.dropQueued();
    worker.waitFor(worker.post([] {}));
    worker.runAndWait([&] { inner = true; });
    EXPECT_FALSE(inner) << "only posted";
  });
  worker.waitFor(outer);
  worker.waitFor(worker.post([] {}));
  EXPECT_TRUE(inner);
  EXPECT_FALSE(worker.onWorkerThread());
}

TEST(SerialWorker, DropQueuedReturnsOnceNothingRunsAndLaterJobsRun) {
  Marks marks;
  Gate gate;
  SerialWorker worker;
  worker.post([&] {
    gate.arrived.set();
    ASSERT_TRUE(gate.opened.wait());
    marks.add(0);
  });
  const SerialWorker::Ticket dropped = worker.post([&] { marks.add(1); });
  ASSERT_TRUE(gate.arrived.wait());
  std::thread opener([&] {
    EXPECT_TRUE(waitUntil([&] { return !worker.hasQueued(); }));
    gate.opened.set();
  });
  worker.dropQueued();
  opener.join();
  EXPECT_EQ(marks.get(), std::vector<int>{0}) << "the running job ended before dropQueued returned";
  worker.waitFor(dropped);  // a dropped job counts as done
  worker.waitFor(worker.post([&] { marks.add(2); }));
  EXPECT_EQ(marks.get(), (std::vector<int>{0, 2}));
}

TEST(SerialWorker, AJobThatDoesNotReturnIsLeftToItsThread) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    SerialWorker worker({.leaveBusyThread = true});
    worker.post([gate] {
      gate->arrived.set();
      gate->opened.wait();
    });
    worker.post([finished] { *finished = true; });
    ASSERT_TRUE(gate->arrived.wait());
  }  // returns although the job still runs
  EXPECT_FALSE(*finished);
  gate->opened.set();  // the left thread runs what was queued and ends on its own
  EXPECT_TRUE(waitUntil([&] { return finished->load(); })) << "the queued job ran on the left thread";
}

}  // namespace

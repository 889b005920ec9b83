// The fake world of a flow's table tests: each service call the flow makes is traced and its
// completion waits in a Pending list until a script step answers it, oldest first.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>

namespace zuvo::test {

// The completions one kind of service call left waiting, oldest first.
template <typename... Args>
class Pending {
 public:
  using Answer = std::function<void(Args...)>;

  void push(Answer answer) { queue_.push_back(std::move(answer)); }
  bool empty() const { return queue_.empty(); }

  // The oldest completion, taken off the list. When none waits the script asked for a step
  // the flow never made room for: the case fails, and the step answers nothing.
  Answer take() {
    if (queue_.empty()) {
      ADD_FAILURE() << "a script step answers a call the flow never made";
      return [](Args...) {};
    }
    Answer front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }

 private:
  std::deque<Answer> queue_;
};

}  // namespace zuvo::test

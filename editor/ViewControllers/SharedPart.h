// A part of an object held by shared ownership: a completion the part starts holds the whole
// object through self(), and a timer checks it through weakSelf(). The owner calls adopt()
// once it is held by a shared_ptr.
#pragma once

#include <memory>

template <typename Part>
class SharedPart {
 public:
  void adopt(const std::shared_ptr<void>& owner) { self_ = std::shared_ptr<Part>(owner, static_cast<Part*>(this)); }

 protected:
  std::shared_ptr<Part> self() const { return self_.lock(); }
  std::weak_ptr<Part> weakSelf() const { return self_; }

 private:
  std::weak_ptr<Part> self_;
};

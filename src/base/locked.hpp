#pragma once
// A value behind its own mutex, with a poisoned mark: when a holder leaves by an
// exception, the lock stays marked broken for the rest of the run and every later
// holder can see it. Shared state in AppState is built from these.
#include <exception>
#include <mutex>
#include <utility>

namespace quobe {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    explicit Guard(Locked& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }
    // True when an earlier holder ended abnormally; the value may be half-changed.
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Locked() = default;
  template <class... Args>
  explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guard lock() { return Guard(*this); }

  // Test seam: marks the lock broken as an abnormal end of a holder would.
  void poison_for_test() {
    std::lock_guard g(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace quobe

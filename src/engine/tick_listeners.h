#pragma once
// Who watches the tick's snapshot: the window while it is shown, the headless driver when it
// was asked for ticks. With nobody watching, a tick pass builds no snapshot: the page asks for
// the state when it is shown, and every figure the snapshot reads stays current in the state.

#include <atomic>
#include <utility>

namespace vantore {

class TickListeners {
 public:
  // Held while someone watches. Watching ends when the last guard is released or destroyed;
  // the listeners must outlive their guards.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(TickListeners& listeners) : listeners_(&listeners) { listeners_->count_.fetch_add(1); }
    Guard(Guard&& other) noexcept : listeners_(std::exchange(other.listeners_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        listeners_ = std::exchange(other.listeners_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      if (listeners_) std::exchange(listeners_, nullptr)->count_.fetch_sub(1);
    }

   private:
    TickListeners* listeners_ = nullptr;
  };

  Guard listen() { return Guard(*this); }
  bool any() const { return count_.load() > 0; }

 private:
  std::atomic<int> count_{0};
};

}  // namespace vantore

#pragma once
// Per-second input marks and keystroke/click counters of the running ten-minute slot (and
// the one before it), plus the time of the last input. Written by the input hook thread,
// read and cleared by the engine; atomics only, so the hook path never locks or allocates.
// Only counts are kept: never which key, where the pointer was or which window got it.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/slot.h"

namespace vantore {

enum class InputKind { Key, Click, Motion };

struct ActivityCounts {
  std::uint64_t active_seconds = 0;
  std::uint64_t keystrokes = 0;
  std::uint64_t clicks = 0;
};

struct InputStatus {
  bool available = false;
  std::optional<std::string> error;
};

// Figures of one segment piece [start, start + length) within a slot.
struct SlotFigures {
  std::int64_t active_seconds = 0;
  std::int64_t idle_seconds = 0;
  std::int64_t activity_percentage = 0;
  std::int64_t keystrokes = 0;
  std::int64_t clicks = 0;
};
// The one rule that turns a buffer's counts into a piece's figures: active capped at the
// piece's length, nothing counted when the policy does not record activity.
SlotFigures slot_figures(const ActivityCounts& counts, std::int64_t length_seconds, bool record_activity);
// Active seconds as a whole percentage of the piece's length, rounded half away from zero; 0 for
// an empty piece.
std::int64_t activity_percentage(std::int64_t active_seconds, std::int64_t length_seconds);

class ActivityMonitor {
 public:
  // The platform's hook loop, run on the thread "vantore-input-hook"; it feeds record_input.
  using HookBody = std::function<void(ActivityMonitor&)>;

  explicit ActivityMonitor(std::int64_t now);
  ~ActivityMonitor();
  ActivityMonitor(const ActivityMonitor&) = delete;
  ActivityMonitor& operator=(const ActivityMonitor&) = delete;

  // Marks the monitor available and launches the hook thread, at most once per process.
  // An empty body (a platform fed by other means) only marks it available. Fails with
  // "failed to spawn input hook thread".
  std::expected<void, std::string> start(HookBody body);

  void record_input(InputKind kind, std::int64_t now);
  void set_recording(bool on);
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  void reset_slot(std::int64_t now);
  void touch_input(std::int64_t now);
  std::int64_t last_input() const { return last_input_.load(std::memory_order_relaxed); }
  ActivityCounts peek_counts(std::int64_t start, std::int64_t end) const;
  ActivityCounts take_counts(std::int64_t start, std::int64_t end);
  InputStatus input_status() const;

  // Called by the hook thread when its hooks cannot be installed: logs the full message,
  // marks the monitor unavailable and keeps the message for the snapshot.
  void report_hook_failure(const std::string& error);
  // Called by a hook that marks active seconds but cannot count keys and clicks (a Wayland
  // compositor's idle notifications): unavailable with `reason`, logged as a warning.
  void report_counts_unavailable(const std::string& reason);
  // Called when the desktop reports no input at all: unavailable with `reason`, and from
  // then on activity is not measured, so nothing reads "no input" into its silence.
  void report_no_input(const std::string& reason);
  // False once report_no_input was called: activity seconds are not measured and the time
  // of the last input says nothing about the person at the computer.
  bool observes_input() const { return observes_input_.load(std::memory_order_relaxed); }

 private:
  struct SlotActivity {
    std::array<std::atomic<std::uint8_t>, kSlotSeconds> marks{};
    std::atomic<std::uint32_t> keystrokes{0};
    std::atomic<std::uint32_t> clicks{0};
  };
  void mark_unavailable(const std::string& text);
  SlotActivity& buffer_for(std::int64_t t);
  const SlotActivity& buffer_for(std::int64_t t) const;

  std::array<SlotActivity, 2> buffers_{};
  std::atomic<std::int64_t> last_input_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> available_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> observes_input_{true};
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
  std::atomic<bool> hook_finished_{false};
  std::thread hook_thread_;
};

}  // namespace vantore

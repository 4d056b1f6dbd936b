#include "engine/engine_state.h"

namespace vantore {

const char* to_string(DeviceLinkStatus status) {
  switch (status) {
    case DeviceLinkStatus::Pending: return "PENDING";
    case DeviceLinkStatus::Denied: return "DENIED";
    case DeviceLinkStatus::Expired: return "EXPIRED";
    case DeviceLinkStatus::Failed: return "FAILED";
  }
  return "FAILED";
}

const char* to_string(LimitKind kind) { return kind == LimitKind::Weekly ? "WEEKLY" : "DAILY"; }

}  // namespace vantore

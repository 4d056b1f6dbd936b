#include "engine/update_request.h"

#include "engine/engine.h"

namespace vantore {

Result<nlohmann::ordered_json> install_update(Engine& engine) {
  {
    auto held = engine.lock_state();
    engine.state(held).update.requested = true;
  }
  engine.update_wakeup().raise();
  return engine.snapshot();
}

}  // namespace vantore

#include "shell/updater.h"

namespace vantore {

std::string_view built_in_update_public_key() { return VANTORE_UPDATE_PUBLIC_KEY; }

}  // namespace vantore

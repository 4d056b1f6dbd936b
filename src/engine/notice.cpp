#include "engine/notice.h"

#include "support/rfc3339.h"

namespace vantore {

nlohmann::ordered_json to_json(const Notice& notice) {
  nlohmann::ordered_json out;
  out["code"] = notice.code;
  out["message"] = notice.message;
  out["at"] = format_rfc3339_seconds(notice.at);
  if (notice.settings_url) out["settingsUrl"] = *notice.settings_url;
  return out;
}

}  // namespace vantore

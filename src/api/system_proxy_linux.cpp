#include "api/system_proxy.h"

#include <string>
#include <vector>

#include <proxy.h>

#include "api/proxy_choice.h"

namespace vantore::api {

std::string system_proxy_for(std::string_view request_url) {
  // One factory for the whole process: building it loads libproxy's modules and, in a GNOME
  // session, starts its settings helper, which from then on reports every change of the
  // desktop's proxy settings. It is never freed, so no request can outlive it.
  static pxProxyFactory* const factory = px_proxy_factory_new();
  if (factory == nullptr) return {};
  char** answers = px_proxy_factory_get_proxies(factory, std::string(request_url).c_str());
  if (answers == nullptr) return {};
  std::vector<std::string> candidates;
  for (char** answer = answers; *answer != nullptr; ++answer) candidates.emplace_back(*answer);
  px_proxy_factory_free_proxies(answers);
  return proxy_from_list(candidates);
}

}  // namespace vantore::api

// The update address the agent's updater asks, and the package file it then downloads.

#include "internal.h"

namespace vantore::devserver::detail {

void register_update_routes(Context& ctx) {
  ctx.route("GET", R"(/api/v1/agent/updates/([^/]+)/([^/]+)/([^/]+))",
            [&ctx](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(ctx.mu);
              const auto& release = ctx.st.update;
              const auto target = req.matches[1].str();
              const auto arch = req.matches[2].str();
              const auto current = req.matches[3].str();
              // Nothing newer for this platform: 204 without a body, as updaters expect.
              if (!release || (!release->target.empty() && release->target != target) ||
                  (!release->arch.empty() && release->arch != arch) ||
                  compare_versions(release->version, current) <= 0) {
                res.status = 204;
                return;
              }
              json answer = {{"version", release->version},
                             {"url", ctx.base_url() + "/updates/" + url_encode(release->file_name)},
                             {"signature", release->signature}};
              if (!release->notes.empty()) answer["notes"] = release->notes;
              if (!release->pub_date.empty()) answer["pubDate"] = release->pub_date;
              json_answer(res, 200, answer);
            });

  ctx.route("GET", R"(/updates/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    const auto& release = ctx.st.update;
    if (!release || release->file_name != req.matches[1].str()) {
      error_answer(res, 404, "NOT_FOUND", "No such update package.");
      return;
    }
    res.set_content(release->package, "application/octet-stream");
  });
}

}  // namespace vantore::devserver::detail

// The status page at "/": what each employee's agent has sent, rendered on the server as plain
// HTML with no external assets. Every value from the wire is escaped.

#include <algorithm>
#include <sstream>

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

std::string duration(int64_t seconds) {
  std::ostringstream out;
  if (seconds >= 3600) out << seconds / 3600 << " h ";
  out << (seconds % 3600) / 60 << " min " << seconds % 60 << " s";
  return out.str();
}

std::string usage_list(const json& items) {
  if (!items.is_array() || items.empty()) return "<span class=\"dim\">none</span>";
  std::string out = "<ul>";
  for (const auto& a : items) {
    out += "<li>" + html_escape(text_of(a.value("appName", json(nullptr)))) + " — " +
           std::to_string(a.value("seconds", 0)) + " s";
    if (a.contains("windowTitle"))
      out += " <span class=\"dim\">(" + html_escape(text_of(a["windowTitle"])) + ")</span>";
    out += "</li>";
  }
  return out + "</ul>";
}

std::string project_label(State& st, const json& iv) {
  std::string label = text_of(iv.value("projectId", json(nullptr)));
  const Project* p = find_project(st, label);
  if (p != nullptr) label = p->name;
  if (iv.contains("taskId") && iv["taskId"].is_string()) {
    std::string task = iv["taskId"].get<std::string>();
    if (p != nullptr) {
      for (const auto& t : p->tasks) {
        if (t.id == task) task = t.name;
      }
    }
    label += " / " + task;
  }
  return label;
}

std::string render(State& st) {
  std::string h =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"15\">"
      "<title>Vantore dev server</title><style>"
      "body{font-family:sans-serif;margin:2em;color:#222}h2{margin-top:2em;border-bottom:1px solid #ccc}"
      "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ddd;padding:.3em .5em;vertical-align:top;"
      "text-align:left;font-size:.9em}th{background:#f4f4f4}ul{margin:0;padding-left:1.2em}"
      ".dim{color:#888}img{width:160px;border:1px solid #ccc;margin:2px}"
      "</style></head><body>";
  h += "<h1>Vantore dev server — " + html_escape(st.org_name) + "</h1>";
  h += "<p>Policy <strong>" + html_escape(st.policy.version) + "</strong>" +
       (st.policy.requires_ack ? " (acknowledgement required)" : "") + " · " + std::to_string(st.intervals.size()) +
       " slot(s), " + std::to_string(st.objects.size()) + " screenshot(s), " + std::to_string(st.heartbeats.size()) +
       " heartbeat(s) received. Sign-in page for browser links: <a href=\"/device\">/device</a>.</p>";

  for (const auto& user : st.users) {
    h += "<h2>" + html_escape(user.name) + " <span class=\"dim\">" + html_escape(user.email) + "</span>" +
         (user.suspended ? " — suspended" : "") + "</h2>";

    // Devices with their last heartbeat.
    std::string devices;
    for (const auto& [_, a] : st.activity) {
      if (a.user_id != user.id) continue;
      devices += "<li>" + html_escape(a.device_name) + ": " + (a.tracking ? "tracking" : "not tracking") +
                 ", last heartbeat " + html_escape(rfc3339(a.last_seen_ms)) + "</li>";
    }
    if (!devices.empty()) h += "<p>Devices:</p><ul>" + devices + "</ul>";

    std::vector<const json*> slots;
    for (const auto& iv : st.intervals) {
      if (iv.value("userId", "") == user.id) slots.push_back(&iv);
    }
    std::sort(slots.begin(), slots.end(),
              [](const json* a, const json* b) { return a->value("startedAt", "") > b->value("startedAt", ""); });
    if (slots.empty()) {
      h += "<p class=\"dim\">No slots received yet.</p>";
    } else {
      h += "<table><tr><th>Slot</th><th>Project / task</th><th>Activity</th><th>Applications</th><th>Sites</th>"
           "<th>Screenshots</th></tr>";
      for (const json* iv : slots) {
        const auto total = iv->value("totalSeconds", int64_t{0});
        const auto active = iv->value("activeSeconds", int64_t{0});
        h += "<tr><td>" + html_escape(iv->value("startedAt", "")) + "<br>" + html_escape(iv->value("endedAt", "")) +
             "</td><td>" + html_escape(project_label(st, *iv)) + "</td><td>" + duration(total) + " total<br>" +
             duration(active) + " active (" + std::to_string(iv->value("activityPercentage", 0)) + " %)<br>" +
             std::to_string(iv->value("keystrokesCount", 0)) + " keys, " +
             std::to_string(iv->value("mouseClicksCount", 0)) + " clicks</td><td>" +
             usage_list(iv->value("apps", json::array())) + "</td><td>" +
             usage_list(iv->value("sites", json::array())) + "</td><td>";
        for (const auto& shot : iv->value("screenshots", json::array())) {
          const auto key = text_of(shot.value("s3ObjectKey", json(nullptr)));
          const auto title = text_of(shot.value("activeAppName", json(nullptr))) + " — " +
                             text_of(shot.value("activeWindowTitle", json(nullptr)));
          if (st.objects.contains(key)) {
            h += "<a href=\"/__page/storage/" + html_escape(key) + "\"><img src=\"/__page/storage/" + html_escape(key) +
                 "\" alt=\"" + html_escape(title) + "\" title=\"" + html_escape(title) + "\"></a>";
          }
        }
        h += "</td></tr>";
      }
      h += "</table>";
    }

    std::string notes;
    for (const auto& [id, note] : st.notes) {
      if (note.user_id != user.id || note.puts == 0) continue;
      notes += "<li>" + html_escape(text_of(note.body.value("startedAt", json(nullptr)))) + " – " +
               html_escape(text_of(note.body.value("endedAt", json(nullptr)))) + ": " +
               html_escape(text_of(note.body.value("body", json(nullptr)))) + "</li>";
    }
    if (!notes.empty()) h += "<p>Notes:</p><ul>" + notes + "</ul>";
  }
  return h + "</body></html>";
}

}  // namespace

void register_page_routes(Context& ctx) {
  ctx.route("GET", "/", [&ctx](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    res.set_content(render(ctx.st), "text/html; charset=utf-8");
  });
}

}  // namespace vantore::devserver::detail

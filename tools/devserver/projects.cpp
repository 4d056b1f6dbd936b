// Projects the employee may track, with their tasks, and creating a task in a project.

#include <algorithm>

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

json task_json(const Task& t) {
  return {{"id", t.id}, {"projectId", t.project_id}, {"name", t.name}, {"status", t.status}};
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

void register_project_routes(Context& ctx) {
  ctx.route("GET", "/api/v1/projects", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    // scope=mine: projects the employee belongs to (any other scope: all of the organisation's);
    // trackable=true: active projects only.
    const bool mine = req.get_param_value("scope") != "all";
    const bool trackable = req.get_param_value("trackable") == "true";
    json list = json::array();
    for (const auto& p : ctx.st.projects) {
      if (mine && !is_member(p, user->id)) continue;
      if (trackable && p.status != "ACTIVE") continue;
      json tasks = json::array();
      for (const auto& t : p.tasks) tasks.push_back(task_json(t));
      list.push_back({{"id", p.id}, {"name", p.name}, {"color", p.color}, {"status", p.status}, {"tasks", tasks}});
    }
    json_answer(res, 200, {{"projects", list}});
  });

  ctx.route("POST", R"(/api/v1/projects/([^/]+)/tasks)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    Project* project = find_project(ctx.st, req.matches[1].str());
    if (project == nullptr || !is_member(*project, user->id)) {
      error_answer(res, 404, "PROJECT_NOT_FOUND", "This project does not exist or is not yours.");
      return;
    }
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "name", res)) return;
    const auto name = trim((*body)["name"].get<std::string>());
    if (name.empty()) {
      error_answer(res, 422, "VALIDATION_ERROR", "Give the task a name.");
      return;
    }
    if (name.size() > 200) {
      error_answer(res, 422, "VALIDATION_ERROR", "Task names are at most 200 characters long.");
      return;
    }
    for (const auto& t : project->tasks) {
      if (t.name == name) {
        error_answer(res, 409, "TASK_EXISTS", "This project already has a task with that name.");
        return;
      }
    }
    if (project->status != "ACTIVE") {
      error_answer(res, 422, "PROJECT_ARCHIVED", "Tasks cannot be added to an archived project.");
      return;
    }
    Task task{new_id(ctx.st, "tsk"), project->id, name, "OPEN"};
    project->tasks.push_back(task);
    ctx.dirty = true;
    json_answer(res, 201, {{"task", task_json(task)}});
  });
}

}  // namespace vantore::devserver::detail

#pragma once
// Records of the project list and task creation.

#include <string>
#include <vector>

#include "api/record.h"

namespace vantore::api {

// Members in the order the page receives them.
struct TaskDto {
  std::string id;
  std::string project_id;
  std::string name;
  std::string status;
  bool operator==(const TaskDto&) const = default;
};

struct ProjectDto {
  std::string id;
  std::string name;
  std::string color;
  std::string status;
  std::vector<TaskDto> tasks;  // a missing member reads as empty
  bool operator==(const ProjectDto&) const = default;
};

// Answer of GET /projects?scope=mine&trackable=true.
struct ProjectsResponse {
  std::vector<ProjectDto> projects;
};

// Body of POST /projects/{projectId}/tasks.
struct CreateTaskRequest {
  std::string name;  // trimmed
};

// Answer of POST /projects/{projectId}/tasks.
struct TaskResponse {
  TaskDto task;
};

template <>
struct RecordFields<TaskDto> {
  static constexpr std::string_view name = "TaskDto";
  static constexpr auto fields = std::tuple{req("id", &TaskDto::id), req("projectId", &TaskDto::project_id),
                                            req("name", &TaskDto::name), req("status", &TaskDto::status)};
};
template <>
struct RecordFields<ProjectDto> {
  static constexpr std::string_view name = "ProjectDto";
  static constexpr auto fields =
      std::tuple{req("id", &ProjectDto::id), req("name", &ProjectDto::name), req("color", &ProjectDto::color),
                 req("status", &ProjectDto::status), opt("tasks", &ProjectDto::tasks)};
};
template <>
struct RecordFields<ProjectsResponse> {
  static constexpr std::string_view name = "ProjectsResponse";
  static constexpr auto fields = std::tuple{req("projects", &ProjectsResponse::projects)};
};
template <>
struct RecordFields<CreateTaskRequest> {
  static constexpr std::string_view name = "CreateTaskRequest";
  static constexpr auto fields = std::tuple{req("name", &CreateTaskRequest::name)};
};
template <>
struct RecordFields<TaskResponse> {
  static constexpr std::string_view name = "TaskResponse";
  static constexpr auto fields = std::tuple{req("task", &TaskResponse::task)};
};

}  // namespace vantore::api

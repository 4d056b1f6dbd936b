#include "engine/projects.h"

#include "api/records.h"
#include "db/local_queue.h"
#include "engine/api_access.h"
#include "engine/engine.h"
#include "support/ascii_text.h"
#include "support/log.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

const CommandError kNameMissing{"VALIDATION_ERROR", "Give the task a name.", std::nullopt};

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

Result<Json> list_projects(Engine& engine) {
  auto lease = api_client(engine);
  if (!lease) return std::unexpected(api::sign_in_again_error());
  auto answer = lease->client.get_json<api::ProjectsResponse>("/projects?scope=mine&trackable=true");
  if (answer) {
    Json projects = api::write_record(answer->projects);
    log::warn_if_failed(log::kEngine, "keep the project list",
                        engine.queue().kv_set(kProjectsCacheKey, projects.dump()));
    return projects;
  }
  if (!answer.error().is_offline()) return std::unexpected(failed_call(engine, answer.error()));

  auto cached = engine.queue().kv_get(kProjectsCacheKey);
  if (!cached) return std::unexpected(db::to_command_error(cached.error()));
  if (*cached) {
    const auto value = nlohmann::json::parse(**cached, nullptr, false);
    if (!value.is_discarded()) {
      if (auto projects = api::read_record<std::vector<api::ProjectDto>>(value)) return api::write_record(*projects);
    }
  }
  return std::unexpected(api::to_command_error(answer.error()));
}

Result<Json> create_task(Engine& engine, const std::string& project_id, const std::string& name) {
  const std::string trimmed = trim_blanks(name);
  if (trimmed.empty()) return std::unexpected(kNameMissing);
  auto lease = api_client(engine);
  if (!lease) return std::unexpected(api::sign_in_again_error());
  const std::string path = "/projects/" + encode_path_segment(project_id) + "/tasks";
  auto answer = lease->client.post_json<api::TaskResponse>(path, api::write_record(api::CreateTaskRequest{trimmed}));
  if (!answer) return std::unexpected(failed_call(engine, answer.error()));
  return api::write_record(answer->task);
}

Json last_selection(Engine& engine) {
  auto row = engine.queue().kv_get(kLastSelectionKey);
  if (!row || !*row) return nullptr;
  const auto value = Json::parse(**row, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace vantore

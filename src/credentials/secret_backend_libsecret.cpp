#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "credentials/secret_backend.h"

// The Secret Service through libsecret. Every call runs the asynchronous API on a private main
// context with a cancellable and a time-out: the synchronous calls can block for a long time
// on an unlock prompt when the keyring is locked and a display is present.

namespace vantore::credentials {

namespace {

constexpr std::chrono::milliseconds kCallTimeout{5'000};
// After a cancel the call is given this long to report back before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{1'000};

const SecretSchema* refresh_token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "com.morvik.vantore.RefreshToken";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// What the completion callback hands back. Heap-allocated: an abandoned call may still
// complete later and must find it alive.
struct Completion {
  GAsyncResult* result = nullptr;
};

void on_complete(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_timeout(gpointer data) {
  g_cancellable_cancel(G_CANCELLABLE(data));
  return G_SOURCE_REMOVE;
}

gboolean on_give_up(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

std::string take_error(GError* error, bool timed_out) {
  std::string text;
  if (timed_out) text = fmt::format("no answer from the Secret Service within {} ms", kCallTimeout.count());
  else if (error) text = error->message;
  else text = "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

// Runs one asynchronous libsecret call to its end (or its time-out) on a private context.
// `start(cancellable, callback, data)` begins the call; `finish(result, &error)` reads it.
template <class Start, class Finish>
auto run_call(Start&& start, Finish&& finish, GError** error, bool& timed_out) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* completion = new Completion;

  start(cancellable, &on_complete, completion);

  GSource* timer = g_timeout_source_new(static_cast<guint>(kCallTimeout.count()));
  g_source_set_callback(timer, &on_timeout, cancellable, nullptr);
  g_source_attach(timer, context);

  bool abandoned = false;
  GSource* last_chance = g_timeout_source_new(static_cast<guint>((kCallTimeout + kCancelGrace).count()));
  g_source_set_callback(last_chance, &on_give_up, &abandoned, nullptr);
  g_source_attach(last_chance, context);

  while (!completion->result && !abandoned) g_main_context_iteration(context, TRUE);

  g_source_destroy(timer);
  g_source_unref(timer);
  g_source_destroy(last_chance);
  g_source_unref(last_chance);
  timed_out = g_cancellable_is_cancelled(cancellable);

  using Value = decltype(finish(static_cast<GAsyncResult*>(nullptr), error));
  Value value{};
  if (completion->result) {
    value = finish(completion->result, error);
    g_object_unref(completion->result);
    delete completion;
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  } else {
    // The call never came back even after the cancel: leave its pieces to it and move on.
    timed_out = true;
    g_main_context_pop_thread_default(context);
  }
  return value;
}

class LibsecretBackend final : public SecretBackend {
 public:
  std::string_view name() const override { return "Secret Service"; }

  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view account) override {
    std::lock_guard lock(mutex_);
    const std::string s(service), a(account);
    GError* error = nullptr;
    bool timed_out = false;
    gchar* secret = run_call(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_lookup(refresh_token_schema(), c, cb, data, "service", s.c_str(), "account", a.c_str(),
                                 nullptr);
        },
        [](GAsyncResult* r, GError** e) { return secret_password_lookup_finish(r, e); }, &error, timed_out);
    if (error || timed_out) {
      if (secret) secret_password_free(secret);
      return std::unexpected(take_error(error, timed_out));
    }
    if (!secret) return std::optional<std::string>{};
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view secret) override {
    std::lock_guard lock(mutex_);
    const std::string s(service), a(account), value(secret);
    const std::string label = fmt::format("Vantore sign-in ({})", a);
    GError* error = nullptr;
    bool timed_out = false;
    const gboolean stored = run_call(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_store(refresh_token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb,
                                data, "service", s.c_str(), "account", a.c_str(), nullptr);
        },
        [](GAsyncResult* r, GError** e) { return secret_password_store_finish(r, e); }, &error, timed_out);
    if (!stored || error || timed_out) return std::unexpected(take_error(error, timed_out));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    const std::string s(service), a(account);
    GError* error = nullptr;
    bool timed_out = false;
    // FALSE without an error means there was nothing to remove, which counts as success.
    (void)run_call(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_clear(refresh_token_schema(), c, cb, data, "service", s.c_str(), "account", a.c_str(),
                                nullptr);
        },
        [](GAsyncResult* r, GError** e) { return secret_password_clear_finish(r, e); }, &error, timed_out);
    if (error || timed_out) return std::unexpected(take_error(error, timed_out));
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SecretBackend> make_platform_secret_backend() { return std::make_unique<LibsecretBackend>(); }

}  // namespace vantore::credentials

// Browser device link: the agent asks for a device code, a person confirms the short user code
// on the page "/device" (or a test decides it through the control surface), and the agent's
// polls turn into a device session.

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

// No 0/O, 1/I/L: codes are read off one screen and typed into another.
std::string new_user_code() {
  static const char alphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  auto hex = random_hex(8);
  std::string code;
  for (size_t i = 0; i < 8; ++i) {
    int v = std::stoi(hex.substr(i * 2, 2), nullptr, 16);
    code.push_back(alphabet[v % (sizeof(alphabet) - 1)]);
    if (i == 3) code.push_back('-');
  }
  return code;
}

std::string normalise_code(std::string code) {
  std::string out;
  for (char c : code) {
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::toupper(c)));
  }
  if (out.size() == 8) out.insert(4, "-");
  return out;
}

// A pending link whose time is up counts as expired from then on.
void settle_expiry(DeviceLink& link, int64_t now) {
  if (link.status == "PENDING" && now >= link.expires_at_ms) link.status = "EXPIRED";
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style>body{font-family:sans-serif;max-width:32em;margin:3em auto;color:#222}"
         "input{display:block;margin:.3em 0 1em;padding:.4em;width:100%;box-sizing:border-box}"
         "button{padding:.5em 1.2em;margin-right:.5em}.code{font-size:1.6em;letter-spacing:.1em}</style>"
         "</head><body><h1>" +
         html_escape(title) + "</h1>" + body + "</body></html>";
}

std::string form(const std::string& code, const std::string& note) {
  return (note.empty() ? "" : "<p><strong>" + html_escape(note) + "</strong></p>") +
         "<p>Compare the code with the one the Vantore app shows, then sign in to approve it.</p>"
         "<form method=\"post\" action=\"/device\">"
         "<label>Code<input class=\"code\" name=\"user_code\" value=\"" +
         html_escape(code) +
         "\" autocomplete=\"off\"></label>"
         "<label>E-mail<input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
         "<label>Password<input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
         "<button name=\"decision\" value=\"approve\">Approve</button>"
         "<button name=\"decision\" value=\"deny\">Deny</button></form>";
}

}  // namespace

bool decide_link(Context& ctx, const std::string& user_code, LinkDecision decision, const std::string& email) {
  auto it = ctx.st.links.find(normalise_code(user_code));
  if (it == ctx.st.links.end()) return false;
  DeviceLink& link = it->second;
  settle_expiry(link, now_ms());
  if (link.status != "PENDING") return false;
  switch (decision) {
    case LinkDecision::approve: {
      const User* user = find_user_by_email(ctx.st, email);
      if (user == nullptr) return false;
      link.status = "APPROVED";
      link.user_id = user->id;
      break;
    }
    case LinkDecision::deny: link.status = "DENIED"; break;
    case LinkDecision::expire: link.status = "EXPIRED"; break;
  }
  ctx.dirty = true;
  return true;
}

void register_device_routes(Context& ctx) {
  ctx.route("POST", "/api/v1/agent/devices/authorize", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    if (!ctx.st.features.browser_sign_in) {
      error_answer(res, 404, "NOT_FOUND", "This server has no browser sign-in.");
      return;
    }
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "deviceId", res)) return;
    DeviceLink link;
    do {
      link.user_code = new_user_code();
    } while (ctx.st.links.contains(link.user_code));
    auto device_code = random_token("vdc_");
    link.device_code_hash = sha256_hex(device_code);
    link.device_info = *body;
    link.expires_at_ms = now_ms() + int64_t{ctx.st.link_expires_s} * 1000;
    ctx.st.links[link.user_code] = link;
    ctx.dirty = true;
    const auto uri = ctx.base_url() + "/device";
    json_answer(res, 200,
                {{"deviceCode", device_code},
                 {"userCode", link.user_code},
                 {"verificationUri", uri},
                 {"verificationUriComplete", uri + "?user_code=" + url_encode(link.user_code)},
                 {"expiresIn", ctx.st.link_expires_s},
                 {"interval", ctx.st.link_interval_s}});
  });

  ctx.route("POST", "/api/v1/agent/devices/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    if (!ctx.st.features.browser_sign_in) {
      error_answer(res, 404, "NOT_FOUND", "This server has no browser sign-in.");
      return;
    }
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "deviceCode", res)) return;
    const auto hash = sha256_hex((*body)["deviceCode"].get<std::string>());
    DeviceLink* link = nullptr;
    for (auto& [_, l] : ctx.st.links) {
      if (equal_constant_time(l.device_code_hash, hash)) link = &l;
    }
    if (link == nullptr) {
      error_answer(res, 404, "DEVICE_CODE_NOT_FOUND", "This sign-in code is unknown.");
      return;
    }
    settle_expiry(*link, now_ms());
    if (link->status == "PENDING") {
      error_answer(res, 428, "AUTHORIZATION_PENDING", "Waiting for the sign-in to be confirmed in the browser.");
    } else if (link->status == "DENIED") {
      error_answer(res, 403, "ACCESS_DENIED", "The sign-in was declined.");
    } else if (link->status == "EXPIRED" || link->status == "CONSUMED") {
      error_answer(res, 410, "EXPIRED_TOKEN", "This sign-in code has expired or was already used.");
    } else {  // APPROVED: hand out the session once
      const User* user = find_user(ctx.st, link->user_id);
      if (user == nullptr) {
        error_answer(res, 410, "EXPIRED_TOKEN", "This sign-in code has expired or was already used.");
        return;
      }
      link->status = "CONSUMED";
      ctx.dirty = true;
      json_answer(res, 200, issue_device_tokens(ctx, *user, link->device_info));
    }
  });

  // The verification page a person opens in the browser.
  ctx.route("GET", "/device", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(page("Sign in to Vantore", form(normalise_code(req.get_param_value("user_code")), "")),
                    "text/html; charset=utf-8");
  });

  ctx.route("POST", "/device", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto code = normalise_code(req.get_param_value("user_code"));
    const auto decision = req.get_param_value("decision");
    std::lock_guard lock(ctx.mu);
    auto show = [&](int status, const std::string& title, const std::string& body) {
      res.status = status;
      res.set_content(page(title, body), "text/html; charset=utf-8");
    };
    auto it = ctx.st.links.find(code);
    if (it != ctx.st.links.end()) settle_expiry(it->second, now_ms());
    if (it == ctx.st.links.end() || it->second.status != "PENDING") {
      show(404, "Sign in to Vantore", form(code, "This code is unknown, expired or already used."));
      return;
    }
    if (decision == "deny") {
      decide_link(ctx, code, LinkDecision::deny, "");
      show(200, "Sign-in declined", "<p>The Vantore app will not be signed in. You can close this page.</p>");
      return;
    }
    const User* user = find_user_by_email(ctx.st, req.get_param_value("email"));
    auto hash = pbkdf2_hex(req.get_param_value("password"), user ? user->password_salt : "00");
    if (user == nullptr || !equal_constant_time(hash, user->password_hash)) {
      show(401, "Sign in to Vantore", form(code, "The e-mail address or the password is wrong."));
      return;
    }
    if (user->suspended) {
      show(403, "Sign in to Vantore", form(code, "Your account has been suspended by your organisation."));
      return;
    }
    decide_link(ctx, code, LinkDecision::approve, user->email);
    show(200, "Signed in",
         "<p>The Vantore app is now signed in as " + html_escape(user->name) + ". You can close this page.</p>");
  });
}

}  // namespace vantore::devserver::detail

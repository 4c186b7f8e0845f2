// The session: login, entry points, logout, cookie-carrying requests and units of work.
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "vornlib/httpClient/vorn_request.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace vorn {
namespace {

using platform::json::Json;

struct EntryPoint {
  std::string rel;
  std::string href;
};

// The "entry_point" list of the API's entry-point answer; other members are ignored.
platform::Result<std::vector<EntryPoint>> DecodeEntryPoints(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  std::vector<EntryPoint> entries;
  // A null document, like a missing or null "entry_point" below, is a valid answer with no
  // entries; only a wrong shape is an error.
  if (document->is_null()) return entries;
  if (!document->is_object()) return platform::Fail("the entry-point answer is not an object");
  const Json* list = platform::json::FindMember(*document, "entry_point");
  if (list == nullptr || list->is_null()) return entries;
  if (!list->is_array()) return platform::Fail("\"entry_point\" is not a list");
  for (const Json& item : *list) {
    if (!item.is_object() && !item.is_null())
      return platform::Fail("an entry point is not an object");
    EntryPoint entry;
    if (auto rel = platform::json::ReadString(item, "rel", entry.rel); !rel) {
      return std::unexpected(rel.error());
    }
    if (auto href = platform::json::ReadString(item, "href", entry.href); !href) {
      return std::unexpected(href.error());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A client result as a response or an error (a response that came with an error counts as the
// error: only the redirect limit gives both).
platform::Result<Response> ResponseOf(platform::http::ClientResult result) {
  // Must come before the response check, because a result holding both would otherwise pass as a
  // success.
  if (result.error) return std::unexpected(std::move(*result.error));
  if (!result.response) return platform::Fail("no response received");
  return std::move(*result.response);
}

}  // namespace

// Gives an empty string both before the entry points are loaded and for a name the API did not
// list, so callers get no error from the lookup itself.
std::string Vorn::EntryPointUrl(std::string_view name) const {
  if (!EntryPoints) return "";
  auto found = EntryPoints->find(std::string(name));
  return found == EntryPoints->end() ? "" : found->second;
}

std::string Vorn::FixedUrl(std::string_view path) const {
  return "http://" + Hostname + ":" + Port + "/" + APIVersion + "/" + std::string(path);
}

// Checks only the parts that FixedUrl joins, and only for emptiness; the access key is left for
// the server to judge.
platform::Result<> Vorn::validateVornField() const {
  if (Hostname.empty()) return platform::Fail("the Field HostName cannot be empty");
  if (Port.empty()) return platform::Fail("the Field Port cannot be empty");
  if (APIVersion.empty()) return platform::Fail("the Field APIVersion cannot be empty");
  return {};
}

platform::Result<> Vorn::Login() {
  if (SetCookie && !cookie_.empty()) return {};  // reuse the open session
  if (auto valid = validateVornField(); !valid) return valid;

  httpClient::VornRequest request;
  request.Url = FixedUrl("login");
  request.Method("POST")
      .Body(platform::json::Encode(
          Json{{"authenticationkey", AccessKey}, {"domain", "Shared Domain"}}))
      .AddHeader("Content-Type", "application/json");
  if (auto built = request.GenerateRequest(); !built) return built;

  platform::http::ClientResult result = request.Run();
  // Tested before the error, so a failure without any response gets this message even when an
  // error is set. Past this point result.response may be dereferenced.
  if (!result.response) {
    return platform::Fail("request timeout in login to VORN: an empty response is received ");
  }
  if (result.error) {
    return std::unexpected(platform::Wrap("An error occurs during login process", *result.error));
  }
  if (result.response->status != 200) {
    return platform::Fail("unexpected http status " + std::to_string(result.response->status) +
                          " received");
  }
  auto set_cookie = platform::http::FirstHeader(result.response->headers, "Set-Cookie");
  if (!set_cookie || set_cookie->empty()) {
    return platform::Fail("login response does not contain any cookies");
  }
  // For example, "ID=ab; Path=/" is kept as "ID=ab". Without a semicolon, find returns npos and
  // substr keeps the whole value.
  cookie_ = set_cookie->substr(0, set_cookie->find(';'));  // attributes dropped, no trimming
  SetCookie = true;

  if (!loadEntryPoints()) return platform::Fail("Failed in loading EntryPoints");
  return {};
}

// The answer is decoded completely before EntryPoints is touched, so a failure leaves the map as
// it was.
platform::Result<> Vorn::loadEntryPoints() {
  httpClient::VornRequest request;  // no headers at all: the entry points need no session
  request.Url = FixedUrl("api");
  request.Method("GET");
  if (auto built = request.GenerateRequest(); !built) return built;
  auto response = ResponseOf(request.Run());
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return platform::Fail("received  unexpected http status code");

  auto entries = DecodeEntryPoints(response->body);
  if (!entries) return platform::Fail("failed in decoding EntryPoints");
  if (!EntryPoints) EntryPoints.emplace();
  // Merges into the existing map: a repeated rel takes the last href.
  for (auto& entry : *entries) (*EntryPoints)[entry.rel] = std::move(entry.href);
  return {};
}

platform::Result<> Vorn::Logout() {
  if (unit_depth_.open > 0) return {};  // the unit closes the session at its end
  return CloseSession();
}

// The logout URL and the cookie both come from session state, so the request must go out before
// ForgetSession. Here only a 204 clears that state; SessionUnit::End clears it regardless.
platform::Result<> Vorn::CloseSession() {
  if (!SetCookie) return {};
  auto response = Send("PUT", EntryPointUrl("logout"), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) ForgetSession();
  return {};
}

// The three are reset together because Login reuses a session on the strength of the flag and
// cookie alone, without looking at the entry points.
void Vorn::ForgetSession() {
  cookie_.clear();
  SetCookie = false;
  EntryPoints.reset();
}

// Sends the cookie as it stands, without logging in or retrying. Any HTTP status is returned as a
// Response; errors mean the request failed to build or run.
platform::Result<Response> Vorn::Send(std::string_view method, const std::string& url,
                                      std::optional<std::string> body,
                                      const std::map<std::string, std::string>& headers) const {
  httpClient::VornRequest request;
  request.Url = url;
  request.Method(method);
  if (body) request.Body(std::move(*body));
  request.AddHeader("Cookie", cookie_).AddHeaders(headers);
  if (auto built = request.GenerateRequest(); !built) return std::unexpected(built.error());
  return ResponseOf(request.Run());
}

platform::Result<Response> Vorn::GetHttp(const std::string& url) const {
  return Send("GET", url, std::nullopt);
}

platform::Result<Response> Vorn::PostHttp(const std::string& url, std::string body) const {
  return Send("POST", url, std::move(body));
}

// One lock for the whole process, shared by units on different Vorn objects too. It is recursive
// so that a thread already inside a unit can open a nested one without blocking itself.
std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The lock is taken in the initialiser list, before the body raises the depth, so units on other
// threads cannot change the count at the same time.
SessionUnit::SessionUnit(Vorn& vorn) : vorn_(vorn), lock_(SessionLock()) {
  ++vorn_.unit_depth_.open;
}

// Drops the logout result; a caller that needs it must call End itself first.
SessionUnit::~SessionUnit() { (void)End(); }

// Only the outermost unit logs out. With two nested units the depth is 2: ending the inner one
// leaves 1 and keeps the session, ending the outer one reaches 0 and closes it. A repeated call
// returns success without lowering the depth again.
platform::Result<> SessionUnit::End() {
  if (ended_) return {};
  ended_ = true;
  platform::Result<> closed;
  if (--vorn_.unit_depth_.open == 0) {
    closed = vorn_.CloseSession();
    // Whatever the answer, the next unit starts Closed: a session the management center no longer
    // knows, or one whose entry points never loaded, would otherwise be reused for ever.
    vorn_.ForgetSession();
  }
  // Released only after the logout and reset, so a unit waiting on another thread cannot start on
  // a session that is being closed.
  lock_.unlock();
  return closed;
}

}  // namespace vorn

// The client's turns and the session: login, entry points, logout, cookie-carrying requests.
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "vornlib/client.hpp"
#include "vornlib/request.hpp"

namespace vornlib {
namespace {

using platform::json::Json;

struct EntryPoint {
  std::string rel;
  std::string href;
};

// The "entry_point" list of the API's entry-point answer; other members are ignored.
platform::Result<std::vector<EntryPoint>> DecodeEntryPoints(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return platform::Fail(document.error());
  std::vector<EntryPoint> entries;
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

}  // namespace

Client::Client(platform::http::Client& http, Endpoint endpoint, IdleTime idle_time)
    : http_(http), endpoint_(std::move(endpoint)), idle_time_(std::move(idle_time)) {
  if (endpoint_.Protocol == "https") {
    // A host or port that makes no URL leaves no origin, and nothing may be followed.
    required_origin_ = platform::http::OriginOf(FixedUrl(""))
                           .value_or(platform::http::UrlOrigin{.scheme = "https"});
  }
}

Client::~Client() {
  if (idle_logout_.joinable()) {
    idle_logout_.request_stop();
    idle_logout_.join();
  }
  std::optional<OpenLogin> kept;
  {
    std::lock_guard lock(turn_mutex_);
    kept.swap(kept_);
  }
  if (!kept) return;
  Session last(*this);
  last.cookie_ = std::move(kept->cookie);
  last.entry_points_ = std::move(kept->entry_points);
  (void)last.EndWithLogout();
}

std::string Client::FixedUrl(std::string_view path) const {
  return endpoint_.Protocol + "://" + endpoint_.Hostname + ":" + endpoint_.Port + "/" +
         endpoint_.APIVersion + "/" + std::string(path);
}

platform::Result<> Client::MayFollow(const std::string& url) const {
  if (!required_origin_) return {};
  if (platform::http::OriginOf(url) == required_origin_) return {};
  return platform::Fail("refused to follow \"" + url + "\": over https, every link must lead to " +
                            FixedUrl(""),
                        platform::ErrorKind::kUnavailable);
}

void Client::Report(std::string_view method, const std::string& url,
                    const std::map<std::string, std::string>& entry_points,
                    const platform::http::ClientResult& result,
                    std::chrono::steady_clock::time_point started) const {
  if (observer_ == nullptr) return;
  observer_->RequestDone(OperationOf(method, url, FixedUrl(""), entry_points),
                         result ? result->status : result.error().status,
                         std::chrono::steady_clock::now() - started);
}

std::chrono::milliseconds Client::IdleTimeNow() const {
  return idle_time_ ? idle_time_() : std::chrono::milliseconds(0);
}

Session Client::Open(std::chrono::milliseconds turn_limit) { return Take(turn_limit, false); }

Session Client::Take(std::chrono::milliseconds turn_limit, bool at_stop) {
  const auto unserved = [this](std::string why) {
    Session session(*this);
    session.ended_ = true;  // nothing to hand on or log out at its end
    session.unserved_ = std::move(why);
    return session;
  };
  constexpr char kStopping[] = "the management-center session is closed: the program is stopping";
  const auto asked = std::chrono::steady_clock::now();
  const auto waited = [&](bool served) {
    if (observer_ != nullptr) {
      observer_->TurnWaited(std::chrono::steady_clock::now() - asked, served);
    }
  };
  std::unique_lock lock(turn_mutex_);
  // Refused before it takes a ticket, which would hold up the turn.
  if (stopping_ && !at_stop) return unserved(kStopping);
  const std::uint64_t mine = next_ticket_++;
  if (now_serving_ != mine) {
    std::condition_variable my_turn;
    waiting_.emplace(mine, &my_turn);
    // Stop takes the waiting sessions out of the queue.
    my_turn.wait_for(lock, turn_limit,
                     [&] { return now_serving_ == mine || !waiting_.contains(mine); });
    const bool stopped = !waiting_.contains(mine) && now_serving_ != mine;
    waiting_.erase(mine);
    if (stopped || now_serving_ != mine) waited(false);
    if (stopped) return unserved(kStopping);
    if (now_serving_ != mine) {
      return unserved("waited " + std::to_string(turn_limit.count()) +
                      " ms for the management-center session, which other work still holds");
    }
  }
  waited(true);
  Session session(*this);
  if (kept_) {
    session.cookie_ = std::move(kept_->cookie);
    session.entry_points_ = std::move(kept_->entry_points);
    session.reusable_ = true;
    kept_.reset();
  }
  return session;
}

void Client::Stop() {
  std::lock_guard lock(turn_mutex_);
  stopping_ = true;
  // Notified with the lock held: a waiter cannot leave, and destroy its condition variable,
  // before this call is over.
  for (const auto& [ticket, wake] : waiting_) wake->notify_one();
  waiting_.clear();
}

platform::Result<> Client::Close(std::chrono::milliseconds turn_limit) {
  Session last = Take(turn_limit, /*at_stop=*/true);
  if (!last.unserved_.empty()) {
    return platform::Fail(last.unserved_, platform::ErrorKind::kUnavailable);
  }
  {
    std::lock_guard lock(turn_mutex_);
    closed_ = true;
  }
  if (idle_logout_.joinable()) {
    // It waits for a login to keep, and none will be: nobody else holds the turn now.
    idle_logout_.request_stop();
    idle_logout_.join();
  }
  return last.EndWithLogout();
}

bool Client::KeepLogin(std::string& cookie, std::map<std::string, std::string>& entry_points) {
  const std::chrono::milliseconds idle = IdleTimeNow();  // read outside the lock
  std::lock_guard lock(turn_mutex_);
  const bool someone_waits = !waiting_.empty();
  if (!someone_waits && (closed_ || idle <= std::chrono::milliseconds::zero())) return false;
  kept_ = OpenLogin{std::exchange(cookie, {}), std::exchange(entry_points, {})};
  if (!someone_waits) {
    kept_since_ = std::chrono::steady_clock::now();
    if (!idle_logout_.joinable()) {
      idle_logout_ = std::jthread([this](const std::stop_token& stop) { LogOutWhenIdle(stop); });
    }
    idle_wake_.notify_all();
  }
  ServeNext();
  return true;
}

void Client::LogOutWhenIdle(const std::stop_token& stop) {
  std::unique_lock lock(turn_mutex_);
  // Idle: a login is kept, and no unit runs or waits (the next one to open would be served at
  // once and would take it).
  const auto idle = [&] { return kept_ && waiting_.empty() && now_serving_ == next_ticket_; };
  while (!stop.stop_requested()) {
    if (!idle()) {
      idle_wake_.wait(lock, stop, idle);
      continue;
    }
    const auto since = kept_since_;
    lock.unlock();
    const auto due = since + IdleTimeNow();  // read outside the lock
    lock.lock();
    if (!idle() || kept_since_ != since) continue;  // a unit used the login meanwhile
    if (std::chrono::steady_clock::now() < due) {
      // Woken early by a unit that kept the login again (its own idle time starts then), or by
      // stop; otherwise the wait runs out at `due`.
      idle_wake_.wait_until(lock, stop, due, [&] { return kept_since_ != since; });
      continue;
    }
    // Idle long enough: the logout takes the next turn like any unit; a unit that comes meanwhile
    // waits for it.
    next_ticket_++;
    Session logout(*this);
    logout.cookie_ = std::move(kept_->cookie);
    logout.entry_points_ = std::move(kept_->entry_points);
    kept_.reset();
    lock.unlock();
    (void)logout.EndWithLogout();  // nobody to tell of a failure: the login is given up either way
    lock.lock();
  }
}

void Client::ServeNext() {
  if (waiting_.empty()) {
    now_serving_ = next_ticket_;  // the next session to open is served at once
    return;
  }
  // Tickets of sessions that stopped waiting are skipped. Notified with the lock held: the waiter
  // cannot leave, and destroy its condition variable, before this call is over.
  const auto& [ticket, wake] = *waiting_.begin();
  now_serving_ = ticket;
  wake->notify_one();
}

void Client::PassTurn() {
  std::lock_guard lock(turn_mutex_);
  ServeNext();
}

Session::Session(Session&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      ended_(std::exchange(other.ended_, true)),
      unserved_(std::exchange(other.unserved_, {})),
      reusable_(std::exchange(other.reusable_, false)),
      cookie_(std::move(other.cookie_)),
      entry_points_(std::move(other.entry_points_)) {
  other.cookie_.clear();
  other.entry_points_.clear();
}

Session::~Session() { (void)End(); }

platform::Result<> Session::End() {
  if (ended_ || client_ == nullptr) return {};
  ended_ = true;
  // The next unit carries on with this login: no logout and login in between.
  if (reusable_ && LoggedIn() && client_->KeepLogin(cookie_, entry_points_)) {
    reusable_ = false;
    return {};
  }
  platform::Result<> closed = CloseSession();
  client_->PassTurn();
  return closed;
}

platform::Result<> Session::EndWithLogout() {
  ended_ = true;
  platform::Result<> closed = CloseSession();
  client_->PassTurn();
  return closed;
}

std::string Session::EntryPointUrl(std::string_view name) const {
  auto found = entry_points_.find(std::string(name));
  return found == entry_points_.end() ? "" : found->second;
}

platform::Result<> Session::ValidateEndpoint() const {
  const Endpoint& endpoint = client_->endpoint();
  if (endpoint.Hostname.empty()) return platform::Fail("the Field HostName cannot be empty");
  if (endpoint.Port.empty()) return platform::Fail("the Field Port cannot be empty");
  if (endpoint.APIVersion.empty()) return platform::Fail("the Field APIVersion cannot be empty");
  return {};
}

platform::Result<> Session::Login() {
  using platform::ErrorKind;
  if (LoggedIn()) return {};  // reuse the open session
  // Its turn is over: a login now would run beside the next session and never be logged out.
  if (!unserved_.empty()) return platform::Fail(unserved_, ErrorKind::kUnavailable);
  if (ended_ || client_ == nullptr) {
    return platform::Fail("the management-center session has ended", ErrorKind::kSession);
  }
  if (auto valid = ValidateEndpoint(); !valid) {
    return platform::Fail(platform::WithKind(valid.error(), ErrorKind::kSession));
  }

  httpClient::VornRequest request;
  request.Url = FixedUrl("login");
  request.Method("POST")
      .Body(platform::json::Encode(
          Json{{"authenticationkey", client_->endpoint().AccessKey}, {"domain", "Shared Domain"}}))
      .AddHeader("Content-Type", "application/json");
  if (auto built = request.GenerateRequest(); !built) {
    return platform::Fail(platform::WithKind(built.error(), ErrorKind::kSession));
  }

  const auto started = std::chrono::steady_clock::now();
  platform::http::ClientResult result = request.Run(client_->http_);
  client_->Report("POST", request.Url, entry_points_, result, started);
  if (!result && result.error().status == 0) {
    return platform::Fail(
        platform::Wrap("request timeout in login to VORN: an empty response is received ",
                       platform::WithKind(result.error(), ErrorKind::kSession)));
  }
  if (!result) {
    return platform::Fail(platform::Wrap("An error occurs during login process",
                                         platform::WithKind(result.error(), ErrorKind::kSession)));
  }
  if (result->status != 200) {
    return platform::Fail("unexpected http status " + std::to_string(result->status) + " received",
                          ErrorKind::kSession, result->status);
  }
  auto set_cookie = platform::http::FirstHeader(result->headers, "Set-Cookie");
  if (!set_cookie || set_cookie->empty()) {
    return platform::Fail("login response does not contain any cookies", ErrorKind::kSession);
  }
  cookie_ = set_cookie->substr(0, set_cookie->find(';'));  // attributes dropped, no trimming

  if (auto loaded = LoadEntryPoints(); !loaded) {
    return platform::Fail(platform::Wrap("Failed in loading EntryPoints",
                                         platform::WithKind(loaded.error(), ErrorKind::kSession)));
  }
  reusable_ = true;
  return {};
}

platform::Result<> Session::LoadEntryPoints() {
  // No headers at all: the entry points need no session.
  auto response = SendRaw("GET", FixedUrl("api"), std::nullopt, {});
  if (!response) return platform::Fail(response.error());
  if (response->status != 200) {
    return platform::Fail(
        "received  unexpected http status code " + std::to_string(response->status),
        platform::ErrorKind::kUnavailable, response->status);
  }
  auto entries = DecodeEntryPoints(response->body);
  if (!entries)
    return platform::Fail(platform::Wrap("failed in decoding EntryPoints", entries.error()));
  // All or none: one entry point that may not be followed fails the load.
  for (const auto& entry : *entries) {
    if (auto allowed = client_->MayFollow(entry.href); !allowed) {
      return platform::Fail(platform::Wrap("the entry point " + entry.rel, allowed.error()));
    }
  }
  for (auto& entry : *entries) entry_points_[entry.rel] = std::move(entry.href);
  return {};
}

platform::Result<> Session::CloseSession() {
  if (!LoggedIn()) {
    entry_points_.clear();
    return {};
  }
  auto response = SendRaw("PUT", EntryPointUrl("logout"), std::nullopt, {{"Cookie", cookie_}});
  // Whatever the answer, the session is over for this side.
  cookie_.clear();
  entry_points_.clear();
  reusable_ = false;
  if (!response)
    return platform::Fail(platform::WithKind(response.error(), platform::ErrorKind::kSession));
  return {};
}

platform::Result<std::string> Session::EntryPointAfterLogin(std::string_view name) {
  if (auto opened = Login(); !opened) return platform::Fail(opened.error());
  return EntryPointUrl(name);
}

platform::Result<Response> Session::SendRaw(
    std::string_view method, const std::string& url, std::optional<std::string> body,
    const std::map<std::string, std::string>& headers) const {
  if (auto allowed = client_->MayFollow(url); !allowed) return platform::Fail(allowed.error());
  httpClient::VornRequest request;
  request.Url = url;
  request.Method(method);
  if (body) request.Body(std::move(*body));
  request.AddHeaders(headers);
  if (auto built = request.GenerateRequest(); !built) return platform::Fail(built.error());
  const auto started = std::chrono::steady_clock::now();
  auto result = request.Run(client_->http_);
  client_->Report(request.MethodName, url, entry_points_, result, started);
  return result;
}

platform::Result<Response> Session::Send(std::string_view method, const std::string& url,
                                         std::optional<std::string> body,
                                         const std::map<std::string, std::string>& headers) {
  if (auto opened = Login(); !opened) return platform::Fail(opened.error());
  const auto send = [&](std::optional<std::string> content) {
    std::map<std::string, std::string> with_cookie = headers;
    with_cookie.emplace("Cookie", cookie_);
    return SendRaw(method, url, std::move(content), with_cookie);
  };
  auto response = send(body);
  if (!response || response->status != 401) return response;
  // The management center no longer knows the session (restarted, or timed it out), or refused
  // it: log in once more and repeat the request once. The old session is logged out first, so
  // that one the management center still knows is not left open beside the new one.
  (void)CloseSession();
  if (auto reopened = Login(); !reopened) return platform::Fail(reopened.error());
  return send(std::move(body));
}

platform::Result<Response> Session::GetHttp(const std::string& url) {
  return Send("GET", url, std::nullopt);
}

platform::Result<Response> Session::PostHttp(const std::string& url, std::string body) {
  return Send("POST", url, std::move(body));
}

}  // namespace vornlib

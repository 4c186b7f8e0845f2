/*
 * Dispatches each HTTP request either to the control surface or to the simulated API, and keeps
 * the sessions and the journal. An API request passes two locked stretches: the first counts it,
 * makes the hand changes due before it, journals it and takes at most one fault; the second serves
 * it from the state. Between them the lock is free, so a delay holds up only its own request. A
 * fault with a status or a drop replaces the second stretch. The public class at the end forwards
 * to the shared implementation object, whose mutex guards the state, sessions, counters, faults,
 * script and journal.
 */
#include "simulator.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "sim_control.hpp"
#include "simulator_impl.hpp"

namespace vorn_simulator {
namespace {

constexpr std::size_t kMaxSessions = 10000;
constexpr std::size_t kJournalSize = 500;
// 65536 bytes; longer bodies are cut to this in the journal only, while the request itself is
// served whole.
constexpr std::size_t kJournalBodyLimit = std::size_t{64} * 1024;

// Both members are views into the request's target string, so they are valid only as long as that
// string is alive and unchanged.
struct Target {
  std::string_view path;
  std::string_view raw_query;
};

// The path and query of a request target, also of one in absolute form ("http://host/path").
Target SplitTarget(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!target.starts_with(scheme)) continue;
    const auto path_start = target.find('/', scheme.size());
    target = path_start == std::string_view::npos ? "/" : target.substr(path_start);
  }
  // The fragment goes first so that it ends up in neither path nor query; without a '#', substr up
  // to npos keeps everything.
  target = target.substr(0, target.find('#'));
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// Splits before decoding, so an encoded slash stays inside its segment: "/6.7/elements/a%2Fb"
// gives "6.7", "elements", "a/b". The result has at least one segment: "/" gives one empty text,
// and a trailing slash adds an empty one at the end.
std::vector<std::string> DecodedSegments(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    segments.push_back(platform::http::PercentDecode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// A Host header fit to be put into URLs: a name or address with an optional port.
bool IsUsableHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    // Colon and brackets let ports and IPv6 literals such as "[::1]:8080" through; a slash, blank
    // or quote would change the meaning of the links built from the host.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

// Session ids come straight from the kernel's random source, which keeps no per-thread state
// (OpenSSL's generator would keep some in every connection thread that made a session).
std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t got = getrandom(random.data() + filled, bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      std::random_device device;  // only if the kernel's source is unavailable
      for (std::size_t i = filled; i < bytes; ++i) random[i] = static_cast<unsigned char>(device());
      break;
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : random) {
    // High half first, two digits a byte: 0xa7 becomes "a7", so 16 bytes make an id of 32
    // characters.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

// The journal never shows an access key.
std::string JournalBody(const ApiRoute& route, const std::string& body) {
  if (route.op == Op::kLogin && !body.empty()) {
    auto json = platform::json::DecodeFirst(body);
    // In a body that is not a JSON object the key cannot be located, so nothing of it is shown.
    if (!json || !json->is_object()) return "***";
    if (json->contains("authenticationkey")) (*json)["authenticationkey"] = "***";
    return json->dump();
  }
  if (body.size() > kJournalBodyLimit) return body.substr(0, kJournalBodyLimit);
  return body;
}

}  // namespace

std::string Sessions::Open() {
  // Making room before the insert keeps the map at kMaxSessions entries at most. The lowest
  // opening number gives way, which is the session opened first, not the one idle longest.
  if (live_.size() >= kMaxSessions) {
    const auto oldest =
        std::min_element(live_.begin(), live_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    live_.erase(oldest);
  }
  std::string id = RandomHex(16);
  // The number only grows, also across Clear, so opening order stays comparable among all live
  // sessions.
  live_[id] = ++opened_;
  peak_ = std::max(peak_, live_.size());
  return id;
}

// Looks through every Cookie header and every pair in it. A SESSIONID that is not live does not
// end the search, so a stale cookie ahead of a live one does no harm. Generated ids are never
// empty, which leaves the empty text free to mean "none".
std::string Sessions::Find(const Request& request) const {
  const auto [begin, end] = request.headers.equal_range("Cookie");
  for (auto header = begin; header != end; ++header) {
    std::string_view cookies = header->second;
    while (!cookies.empty()) {
      const auto semicolon = cookies.find(';');
      const std::string_view cookie =
          platform::Trim(cookies.substr(0, semicolon), platform::kHttpBlanks);
      cookies =
          semicolon == std::string_view::npos ? std::string_view() : cookies.substr(semicolon + 1);
      const auto equals = cookie.find('=');
      if (equals == std::string_view::npos || cookie.substr(0, equals) != kSessionCookie) continue;
      const std::string id(cookie.substr(equals + 1));
      if (live_.contains(id)) return id;
    }
  }
  return {};
}

void WriteError(Response& response, int status, std::string_view message) {
  WriteJson(response, status, {{"message", message}});
}

// state_ is copied from seed_, which works because seed_ is declared before it and so is
// initialized first. The sleeper and logger are not owned and must outlive the simulator.
Simulator::Impl::Impl(State seed, SimulatorOptions options)
    : seed_(std::move(seed)),
      state_(seed_),
      version_(std::move(options.api_version)),
      default_host_(std::move(options.default_host)),
      sleeper_(options.sleeper != nullptr ? *options.sleeper : platform::DefaultSleeper()),
      logger_(options.logger) {}

Urls Simulator::Impl::UrlsFor(const Request& request) {
  // Behind a TLS proxy, links are written as its clients reach it.
  const auto proto = request.Header("X-Forwarded-Proto");
  const std::string scheme =
      proto && platform::EqualsIgnoreCase(platform::Trim(*proto, " \t"), "https") ? "https://"
                                                                                  : "http://";
  const auto host = request.Header("Host");
  if (host && IsUsableHost(*host)) return Urls(scheme + *host, version_);
  // default_host_ can be replaced while requests run, hence the lock. The mutex is not recursive,
  // so callers must not hold it already.
  std::lock_guard lock(mutex_);
  return Urls(scheme + default_host_, version_);
}

// Needs mutex_ held. The entry is appended first and the oldest dropped after, so the 501st
// request pushes out the first.
void Simulator::Impl::Record(const ApiRoute& route, const Request& request) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  journal_.push_back({{"route", route.name},
                      {"method", request.method},
                      {"target", request.target},
                      {"headers", std::move(headers)},
                      {"body", JournalBody(route, request.body)}});
  while (journal_.size() > kJournalSize) journal_.pop_front();
}

void Simulator::Impl::FireHandChanges(const Request& request, const ApiRoute& route,
                                      const Urls& urls) {
  // TakeDue may yield several changes for one request; they are applied in turn, and each snapshot
  // of the state below shows the result up to that change.
  for (const HandChange& change : script_.TakeDue()) {
    Json fired = change.ToJson();
    fired["request"] = {
        {"route", route.name}, {"method", request.method}, {"target", request.target}};
    if (auto applied = ApplyHandChange(state_, change, version_); applied) {
      fired["outcome"] = "applied";
    } else {
      fired["outcome"] = "failed";
      fired["error"] = applied.error().message;
    }
    fired["state"] = StateJson(urls);
    script_.Fired(std::move(fired));
  }
}

void Simulator::Impl::Serve(Response& response, Request& request) {
  try {
    ServeRequest(response, request);
  } catch (const std::exception& error) {  // a fault of the simulator is that request's alone
    // Starting from a fresh response discards headers or a body written before the exception.
    // Counts and state changes made by then stay.
    response = Response();
    WriteError(response, 500, std::string("internal error of the simulator: ") + error.what());
  }
}

void Simulator::Impl::ServeRequest(Response& response, Request& request) {
  const Target target = SplitTarget(request.target);
  // Decided on the undecoded path and before anything is counted, so control requests leave
  // counters, faults, script and journal untouched. "/_simx" does not match and goes on to the
  // version check.
  if (target.path == "/_sim" || target.path.starts_with(control::kPrefix)) {
    ServeControl(target.path, request, response);
    return;
  }
  std::vector<std::string> segments = DecodedSegments(target.path);
  if (segments.empty() || segments.front() != version_) {
    WriteError(response, 404, "no such resource: the API is under /" + version_ + "/");
    return;
  }
  // Routes are classified without the version: "/6.7/elements/host/5" is looked up as "elements",
  // "host", "5".
  segments.erase(segments.begin());
  const ApiRoute route = ClassifyApiRequest(request.method, segments);

  // Must come before the lock below, because UrlsFor may take the same mutex.
  const Urls urls = UrlsFor(request);
  std::optional<Fault> fault;
  {
    // One lock over all four steps keeps the count, the script's position, the journal order and
    // the fault order in agreement when requests arrive together. Hand changes fire even when the
    // request then meets a fault.
    std::lock_guard lock(mutex_);
    ++counters_[route.name];
    FireHandChanges(request, route, urls);
    Record(route, request);
    fault = faults_.Take(route.name);
  }
  // Waits without the lock, so a delayed request is served from the state as it is after the wait,
  // including what others wrote meanwhile.
  if (fault && fault->delay_ms > 0) sleeper_.Sleep(std::chrono::milliseconds(fault->delay_ms));
  if (fault && fault->drop) {
    response.drop_connection = true;
  } else if (fault && fault->status) {
    if (fault->body) {
      response.status = *fault->status;
      response.body = *fault->body;
    } else {
      WriteError(response, *fault->status, "injected fault");
    }
  } else {
    std::lock_guard lock(mutex_);
    ServeApi(route, request, target.raw_query, urls, response);
  }
  if (fault && !fault->drop) {
    // Done after the answer is built, so that injected and served answers alike get the fault's
    // headers.
    for (const auto& [name, value] : fault->headers) response.headers.emplace(name, value);
  }
  if (logger_ != nullptr) {
    logger_
        ->WithFields(
            {{"method", request.method},
             {"target", request.target},
             {"route", route.name},
             {"status", response.drop_connection ? "dropped" : std::to_string(response.status)}})
        .Info("request");
  }
}

Simulator::Simulator(State seed, SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(seed), std::move(options))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
Simulator::~Simulator() = default;

void Simulator::Serve(platform::http::Response& response, platform::http::Request& request) {
  impl_->Serve(response, request);
}

platform::http::Handler Simulator::AsHandler() {
  return [impl = impl_.get()](platform::http::Response& response,
                              platform::http::Request& request) { impl->Serve(response, request); };
}

platform::http::Service Simulator::AsService() {
  return {AsHandler(), [impl = impl_.get()](const platform::http::Request&) {
            // The second function tells the server whether a request can be answered without
            // waiting; with a logger the answer is no, whatever faults are armed.
            if (impl->logger_ != nullptr) return false;  // a log write can block
            std::lock_guard lock(impl->mutex_);
            return !impl->faults_.Delays();
          }};
}

void Simulator::SetDefaultHost(std::string host) {
  std::lock_guard lock(impl_->mutex_);
  impl_->default_host_ = std::move(host);
}

std::string_view Simulator::ApiHelp() {
  return R"(API (under /<api-version>/, as the management center serves it):
  POST login {"authenticationkey": KEY, "domain": "Shared Domain"} answers 200 with
  "Set-Cookie: SESSIONID=...; Path=/; HttpOnly" for a seeded key, else 401. GET api lists the entry
  points without a session; every other request needs a live SESSIONID cookie (401 otherwise)
  until PUT logout (204). Sessions do not expire. Elements live at elements/<kind>[/<key>[/<sub>
  [/<key>]]]; GET answers with an "ETag" that changes on every write. PUT needs the current ETag in
  "Etag", DELETE in "If-Match" (412 when missing or stale); PUT admin_user/<key>/enable_disable
  flips "enabled" under the same "Etag" check and does not read its body. POST admin_user answers
  201 with Location, 422 when the name (compared exactly) is taken, 400 for a body that is no
  administrator. GET elements?filter=NAME&filter_context=KIND&exact_match=True finds by exact name
  and carries the ETag of a single match. LDAP: external_ldap_user_domain/<key>/browse lists units,
  .../external_ldap_user_group/<key>/browse a unit's groups and users or a group's members, and
  .../external_ldap_user/<id> is an LDAP user with its "self" link.
)";
}

}  // namespace vorn_simulator

#pragma once
// The management center's REST client: a Client knows where the management center is and sends
// through the HTTP client it is given; all work happens in a Session, one at a time.
//
//   vornlib::Client vorn(http, endpoint, idle_time);
//   vornlib::Session session = vorn.Open();    // waits its turn: first come, first served
//   auto admins = session.GetAllAdmins();      // logs in at the first operation that needs it
//   if (auto closed = session.End(); !closed) { /* the logout failed */ }
//
// A session is one unit of work (one API request, one background pass): it logs in at most once
// and reuses that login for every operation. Logout inside a session does nothing. A login whose
// entry points loaded outlives its unit: at End it goes to the next unit waiting for its turn, or,
// when none waits, the client keeps it for the next unit to come, so that a unit that finds it
// sends no login and no entry-point read. A login kept for the idle time (read at each use) with
// no unit waiting or running is logged out, in a turn of its own like any unit; with no idle time
// the last unit of a burst logs out at its end. A request answered 401 (the management center lost
// the session: it restarted or timed it out) logs in once more and is repeated once; a second 401
// is the answer. At most one login is open at any time. Close() logs the kept login out for good
// (a program that stops).
//
// Nothing here logs, retries or chooses an HTTP status for the caller. Errors carry a kind:
// kSession for a login or logout that failed, kNotFound only after a complete read found nothing,
// kUnavailable for a read that failed, was refused or did not decode (with the status answered).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "vornlib/element.hpp"
#include "vornlib/list_answer.hpp"
#include "vornlib/observer.hpp"
#include "vornlib/records.hpp"

namespace vornlib {

using Response = platform::http::ClientResponse;
// One element of a list answer ("name", "href", "type", ...).
using Element = utils::Record;

// The messages of complete reads that found nothing (kind kNotFound).
inline constexpr char kNoLdapServiceFound[] = "no LDAP service found";
inline constexpr char kNoLdapDomainFound[] = "no LDAP Domain found";
inline constexpr char kAdminNotFound[] = "the given adminName is not exist";

// Where the management center is and how to log in.
struct Endpoint {
  std::string APIVersion;  // first path segment of the fixed URLs, e.g. "6.7"
  std::string Hostname;
  std::string Port;       // e.g. "8082"
  std::string AccessKey;  // sent at login; never logged
  // "http" or "https". With https every URL the client follows (entry points, hrefs of answers)
  // must be https on Hostname and Port, or the read fails before anything is sent: a link that
  // leads elsewhere, or back to plain http, would carry the session cookie where it can be read.
  std::string Protocol = "http";
};

class Session;

// How long a unit of work waits for its turn at most: under the gateway's 50-second limit on a call
// of the connector, so that work the caller has given up on is not carried out after all.
inline constexpr std::chrono::seconds kTurnLimit{40};

// How long the client keeps a login that no unit uses; zero or less: none is kept.
using IdleTime = std::function<std::chrono::milliseconds()>;

class Client {
 public:
  // `http` must outlive the client; every request of every session goes through it. `idle_time`
  // is read each time a login is kept and each time the idle logout looks at it; none: no login
  // is kept past the last unit of a burst.
  Client(platform::http::Client& http, Endpoint endpoint, IdleTime idle_time = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Logs out a login still kept (sessions must have ended).
  ~Client();

  // Waits until every session opened before has ended, then gives the caller's session. Sessions
  // do not nest: a thread that holds one must not open another. A caller that has waited
  // `turn_limit` leaves the queue: its session has ended before it began, and its first
  // operation fails (kUnavailable) without sending anything.
  Session Open(std::chrono::milliseconds turn_limit = kTurnLimit);

  // The program is stopping: every session still waiting for its turn, and every one opened from
  // now on, has ended before it began: its first operation fails at once (kUnavailable) and
  // nothing is sent. The session that holds the turn carries on.
  void Stop();
  // Logs the kept login out now, in a turn of its own (waiting at most `turn_limit`; Stop does not
  // refuse this turn), and keeps none from then on: every later unit logs out at its end. The
  // last call of a program that stops. The logout's error; kUnavailable when the turn did not
  // come, as the session that holds it is still at work.
  platform::Result<> Close(std::chrono::milliseconds turn_limit = kTurnLimit);
  // Tells `observer` of every request and every wait for a turn from now on; set it before the
  // first session opens. It must outlive the client.
  void SetObserver(Observer* observer) { observer_ = observer; }

  const Endpoint& endpoint() const { return endpoint_; }
  // "<Protocol>://<Hostname>:<Port>/<APIVersion>/" followed by `path`.
  std::string FixedUrl(std::string_view path) const;
  // Whether the client may follow `url` (see Endpoint::Protocol); an error (kUnavailable) says
  // why not.
  platform::Result<> MayFollow(const std::string& url) const;

 private:
  friend class Session;
  // A login that no session holds: handed to the next session in line, or kept while idle.
  struct OpenLogin {
    std::string cookie;
    std::map<std::string, std::string> entry_points;
  };
  // Takes the login out of `cookie` and `entry_points` and passes the turn on: to the session
  // waiting for it, or, when none waits and logins are kept, to the next one to open. False, and
  // nothing changed, when the login is to be logged out instead.
  bool KeepLogin(std::string& cookie, std::map<std::string, std::string>& entry_points);
  // Open, or with `at_stop` the turn of Close, which Stop does not refuse.
  Session Take(std::chrono::milliseconds turn_limit, bool at_stop);
  void PassTurn();
  // Serves the first session still waiting (or, when none is, the next one to open) and wakes
  // it; under turn_mutex_.
  void ServeNext();
  std::chrono::milliseconds IdleTimeNow() const;
  // The idle logout: waits until the kept login has been idle for the idle time with no unit
  // waiting or running, then logs it out in a turn of its own.
  void LogOutWhenIdle(const std::stop_token& stop);

  // Tells the observer, if any, of one request that ended.
  void Report(std::string_view method, const std::string& url,
              const std::map<std::string, std::string>& entry_points,
              const platform::http::ClientResult& result,
              std::chrono::steady_clock::time_point started) const;

  platform::http::Client& http_;
  const Endpoint endpoint_;
  const IdleTime idle_time_;
  // With https: where every URL followed must point.
  std::optional<platform::http::UrlOrigin> required_origin_;
  Observer* observer_ = nullptr;
  // First come, first served: a ticket per Open, served in order. A plain mutex alone would let
  // the thread that just released it take it again at once, so a request could wait behind a
  // whole series of background passes.
  std::mutex turn_mutex_;
  // Each waiting session's own wake-up, by ticket: a turn passed on wakes the next one only, not
  // the whole queue. A session that stops waiting leaves it, so its ticket is never served.
  std::map<std::uint64_t, std::condition_variable*> waiting_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
  std::optional<OpenLogin> kept_;  // under turn_mutex_; taken by the next session to open
  std::chrono::steady_clock::time_point kept_since_;  // when the last unit let go of kept_
  bool closed_ = false;                               // Close() ran: no login is kept
  bool stopping_ = false;                             // under turn_mutex_; see Stop
  std::condition_variable_any idle_wake_;             // kept_ changed, or stop
  std::jthread idle_logout_;  // started with the first kept login; last, so it stops first
};

class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Ends the session once and hands the turn on, with the open login when it is whole: to the
  // session waiting for it, or kept by the client for the next one; else after logging out. The
  // logout's error, if any; later calls succeed and do nothing. An operation after the end fails
  // (kSession) and sends nothing.
  platform::Result<> End();

  // --- Login state ---

  // Opens the management-center session with the access key and loads the entry points; once
  // open, nothing is sent.
  platform::Result<> Login();
  // Does nothing: the session logs out at its end.
  platform::Result<> Logout() { return {}; }
  bool LoggedIn() const { return !cookie_.empty(); }
  // Entry-point name to URL, read at login.
  const std::map<std::string, std::string>& EntryPoints() const { return entry_points_; }
  // The URL of an entry point; "" when there is no such entry point.
  std::string EntryPointUrl(std::string_view name) const;
  std::string FixedUrl(std::string_view path) const { return client_->FixedUrl(path); }

  // Every operation below logs in first when the session is not logged in yet.

  // GET / POST with the session cookie. A response is returned whatever its status; errors are
  // the HTTP client's (or the login's).
  platform::Result<Response> GetHttp(const std::string& url);
  platform::Result<Response> PostHttp(const std::string& url, std::string body);

  // --- Administrators and external LDAP users ---

  // Body of the administrator listing ("result": name, href); a status other than 200 is an error.
  platform::Result<std::string> GetAllAdmins();
  // Posts the administrator; the answer whatever its status (201 created, 422 name taken).
  platform::Result<Response> CreateAdmin(const UserCreation& user);
  // Writes `record` (an administrator's body) to the administrator at `admin_url`, guarded by
  // `etag`: the ETag of the read that `record` and the decision to write it came from. The
  // answer whatever its status (200 written, 412 changed since that read). No read of its own:
  // an ETag taken from a later read would let a body decided on an older one overwrite what
  // changed in between.
  platform::Result<Response> UpdateUser(const std::string& admin_url, std::string record,
                                        const std::string& etag);
  // Flips the administrator between enabled and disabled, guarded by the read that decided the
  // flip: `record` is its body as read at `admin_url` with the ETag `etag`, `admin_name` its name
  // in that read. The find by that name supplies the flip's ETag, and the flip is sent only when
  // the find answers this administrator alone (one result, at `admin_url`) with `etag`: nothing
  // changed since the read, so the management center flips the state that was read. None, and
  // nothing sent, when the find shows anything else (the administrator changed, was renamed, or
  // another holds the name); else the flip's answer whatever its status (412: it changed between
  // the find and the flip). A find that fails, is refused or does not decode is an error
  // (kUnavailable).
  platform::Result<std::optional<Response>> ToggleEnabled(const std::string& admin_name,
                                                          const std::string& admin_url,
                                                          std::string record,
                                                          const std::string& etag);
  // Deletes the administrator at `admin_url`, read with the ETag `etag`: the answer whatever its
  // status (204 deleted, 412 changed since that read, 404 gone).
  platform::Result<Response> DeleteAdminAt(const std::string& admin_url, const std::string& etag);
  // Every read below fails on a status other than 200 and on an answer that does not decode.
  // The authentication service named "LDAP Authentication".
  platform::Result<Element> FindExternalLdap();
  // The external LDAP user domain / Active Directory server of this name.
  platform::Result<Element> ExternalLdapDomain(const std::string& domain_name);
  platform::Result<Element> FindExternalActiveDirectory(const std::string& domain_name);
  // Browses `url` for its LDAP groups / users, in list order.
  platform::Result<std::vector<Element>> FindAllGroups(const std::string& url);
  platform::Result<std::vector<Element>> FindAllUsers(const std::string& url);
  // Reads the external LDAP user at `url` into `user`; on a decoding error `user` holds what
  // could be read.
  platform::Result<> ExternalAldapUser(const std::string& url, LDAPUser& user);
  platform::Result<Response> CreateActiveDirectoryLdap(const ActiveDirectoryLDAPS& server);
  platform::Result<Response> CreateLdapExternalUser(const ExternalLDAPUser& domain);

  // --- Generic element operations ---
  // Each fills the declared defaults of the element(s) first (parent before sub-element); then
  // hands the URL and the session cookie to the element's own method and returns its result.
  // The entry URL of a kind is EntryPointUrl(kind.GetTypeOf()).

  // Entry URL -> element.Get.
  interfaces::ElementResult GetElements(interfaces::VornElement& element);
  // Entry URL + "/" + id -> element.Get.
  interfaces::ElementResult GetElement(interfaces::VornElement& element, long long id);
  // Entry URL -> element.Create / Update / Delete.
  interfaces::ElementResult CreateElement(interfaces::VornElement& element);
  interfaces::ElementResult UpdateElement(interfaces::VornElement& element);
  interfaces::ElementResult DeleteElement(interfaces::VornElement& element);
  // Parent's entry URL + "/" + parent id + "/" + sub-element's type name; GetSubElements calls
  // the parent's method, the other three the sub-element's.
  interfaces::ElementResult GetSubElements(interfaces::VornElement& parent,
                                           interfaces::VornElement& sub_element,
                                           long long parent_id);
  interfaces::ElementResult CreateSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id);
  interfaces::ElementResult UpdateSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id);
  interfaces::ElementResult DeleteSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id);

 private:
  friend class Client;
  explicit Session(Client& client) : client_(&client) {}

  // Ends the session with a logout whatever waits, and passes the turn on.
  platform::Result<> EndWithLogout();
  // GET the filter query that finds the administrator of this exact name (its ETag).
  platform::Result<Response> FindAdmin(const std::string& admin_name);
  platform::Result<> ValidateEndpoint() const;
  platform::Result<> LoadEntryPoints();
  // The real logout; the session is back to logged out whatever the answer.
  platform::Result<> CloseSession();
  // Logs in unless logged in, then gives the URL of the entry point `name`.
  platform::Result<std::string> EntryPointAfterLogin(std::string_view name);
  // Logs in unless logged in, then sends one request with the session cookie and the given
  // extra headers; once more after a new login when it is answered 401.
  platform::Result<Response> Send(std::string_view method, const std::string& url,
                                  std::optional<std::string> body,
                                  const std::map<std::string, std::string>& headers = {});
  // Logs in unless logged in, then POSTs `record` as JSON to the entry point's URL.
  platform::Result<Response> PostToEntryPoint(std::string_view entry_point,
                                              const platform::json::Json& record);
  // One request as it is, through the client's HTTP client.
  platform::Result<Response> SendRaw(std::string_view method, const std::string& url,
                                     std::optional<std::string> body,
                                     const std::map<std::string, std::string>& headers) const;
  // GET `entry_point_name`, decode its list answer and find the "result" element named `name`.
  platform::Result<Element> FindNamed(std::string_view entry_point_name, std::string_view name,
                                      std::string_view not_found);
  // Browse `url` and keep the "result" elements of `type`.
  platform::Result<std::vector<Element>> Browse(const std::string& url, std::string_view type);
  // Fills defaults, then builds "<parent entry URL>/<id>/<sub type>".
  platform::Result<std::string> SubElementUrl(interfaces::VornElement& parent,
                                              interfaces::VornElement& sub_element,
                                              long long parent_id);

  Client* client_;  // none once moved from
  bool ended_ = false;
  // Why a session that never got its turn fails its operations; empty for every other session.
  std::string unserved_;
  // The login is whole (its entry points loaded), so another session may carry on with it.
  bool reusable_ = false;
  std::string cookie_;  // "name=value" of the session cookie; empty when logged out
  std::map<std::string, std::string> entry_points_;
};

}  // namespace vornlib

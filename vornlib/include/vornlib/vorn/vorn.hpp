#pragma once
// The client's view of one management center: where it is, the access key and, while logged in,
// the session cookie and the map of API entry points; with every administrator, LDAP and generic
// element operation of the library.
//
// Nothing here logs or retries. The record has no lock of its own: all work on a shared record
// runs under the session lock, normally by way of a SessionUnit (below).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "vornlib/interfaces/vorn_element.hpp"
#include "vornlib/utils/response_to_map.hpp"
#include "vornlib/vorn/structs.hpp"

namespace vorn {

using Response = platform::http::ClientResponse;
// One element of a list answer ("name", "href", "type", ...).
using Element = utils::Record;

// What a failed CreateAdmin stands for: the request could not be encoded, built or sent.
inline constexpr int kCreateAdminFailureStatus = 400;

// The errors of a complete read that found nothing, as opposed to a read that failed.
inline constexpr char kNoLdapServiceFound[] = "no LDAP service found";
inline constexpr char kNoLdapDomainFound[] = "no LDAP Domain found";
inline constexpr char kAdminNotFound[] = "the given adminName is not exist";

class SessionUnit;

class Vorn {
 public:
  // Configuration.
  std::string APIVersion;  // first path segment of the fixed URLs, e.g. "6.7"
  std::string Hostname;
  std::string Port;       // e.g. "8082"
  std::string AccessKey;  // sent at login; never logged
  // Entry-point name to URL: none until the first successful login, dropped at logout.
  std::optional<std::map<std::string, std::string>> EntryPoints;
  bool SetCookie = false;  // a session is open

  // --- Session ---

  // Opens a session with the access key and loads the entry points. An open session is reused:
  // nothing is sent.
  platform::Result<> Login();
  // Closes the session: the record is Closed only when the management center answers 204; any
  // other answer leaves it open and succeeds. Without an open session nothing is sent. Inside a
  // SessionUnit this does nothing: the unit closes the session at its end.
  platform::Result<> Logout();
  // GET / POST with the session cookie (sent empty when no session is open). A response is
  // returned whatever its status; errors are the client's.
  platform::Result<Response> GetHttp(const std::string& url) const;
  platform::Result<Response> PostHttp(const std::string& url, std::string body) const;

  // The URL of an entry point of the open session; "" when there is no such entry point.
  std::string EntryPointUrl(std::string_view name) const;
  // "http://<Hostname>:<Port>/<APIVersion>/" followed by `path`.
  std::string FixedUrl(std::string_view path) const;

  // --- Administrators and external LDAP users ---
  // The caller judges every status that is handed back.

  // Body of the administrator listing ("result": name, href). Status other than 200 is an error.
  platform::Result<std::string> GetAllAdmins() const;
  // Posts the administrator; the answer whatever its status (201 created, 422 name taken).
  // An error stands for status kCreateAdminFailureStatus.
  platform::Result<Response> CreateAdmin(const UserCreation& user) const;
  // Writes the administrator back under its Key, with the ETag of a fresh read.
  platform::Result<Response> UpdateUser(const UserData& user) const;
  // Asks the management center to flip the administrator between enabled and disabled.
  platform::Result<Response> DisableEnableUser(const std::string& admin_name,
                                               const std::string& admin_url) const;
  // Deletes the administrator of exactly this name (letter case counts).
  platform::Result<Response> DeleteAdmin(const std::string& admin_name) const;
  // Every read below fails on a status other than 200 and on an answer that does not decode; a
  // "not found" error (the constants above) comes only from a complete read.
  // The authentication service named "LDAP Authentication".
  platform::Result<Element> FindExternalLdap() const;
  // The external LDAP user domain / Active Directory server of this name.
  platform::Result<Element> ExternalLdapDomain(const std::string& domain_name) const;
  platform::Result<Element> FindExternalActiveDirectory(const std::string& domain_name) const;
  // Browses `url` for its LDAP groups / users, in list order.
  platform::Result<std::vector<Element>> FindAllGroups(const std::string& url) const;
  platform::Result<std::vector<Element>> FindAllUsers(const std::string& url) const;
  // Reads the external LDAP user at `url` into `user`; on a decoding error `user` holds what
  // could be read.
  platform::Result<> ExternalAldapUser(const std::string& url, LDAPUser& user) const;
  platform::Result<Response> CreateActiveDirectoryLdap(const ActiveDirectoryLDAPS& server) const;
  platform::Result<Response> CreateLdapExternalUser(const ExternalLDAPUser& domain) const;

  // --- Generic element operations ---
  // Each fills the declared defaults of the element(s) first (parent before sub-element); then
  // hands the URL and the session cookie to the element's own method and returns its result.
  // The entry URL of a kind is EntryPointUrl(kind.GetTypeOf()).

  // Entry URL -> element.Get.
  interfaces::ElementResult GetElements(interfaces::VornElement& element) const;
  // Entry URL + "/" + id -> element.Get.
  interfaces::ElementResult GetElement(interfaces::VornElement& element, long long id) const;
  // Entry URL -> element.Create / Update / Delete.
  interfaces::ElementResult CreateElement(interfaces::VornElement& element) const;
  interfaces::ElementResult UpdateElement(interfaces::VornElement& element) const;
  interfaces::ElementResult DeleteElement(interfaces::VornElement& element) const;
  // Parent's entry URL + "/" + parent id + "/" + sub-element's type name; GetSubElements calls
  // the parent's method, the other three the sub-element's.
  interfaces::ElementResult GetSubElements(interfaces::VornElement& parent,
                                           interfaces::VornElement& sub_element,
                                           long long parent_id) const;
  interfaces::ElementResult CreateSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id) const;
  interfaces::ElementResult UpdateSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id) const;
  interfaces::ElementResult DeleteSubElement(interfaces::VornElement& parent,
                                             interfaces::VornElement& sub_element,
                                             long long parent_id) const;

 private:
  friend class SessionUnit;

  platform::Result<> validateVornField() const;
  platform::Result<> loadEntryPoints();
  // The real logout, also inside a unit.
  platform::Result<> CloseSession();
  // Back to Closed without telling the management center.
  void ForgetSession();
  // Sends one request with the session cookie and the given extra headers.
  platform::Result<Response> Send(std::string_view method, const std::string& url,
                                  std::optional<std::string> body,
                                  const std::map<std::string, std::string>& headers = {}) const;
  // GET `entry_point_name`, decode its list answer and find the "result" element named `name`.
  platform::Result<Element> FindNamed(std::string_view entry_point_name, std::string_view name,
                                      std::string_view not_found) const;
  // Browse `url` and keep the "result" elements of `type`.
  platform::Result<std::vector<Element>> Browse(const std::string& url, std::string_view type) const;
  // Fills defaults, then builds "<parent entry URL>/<id>/<sub type>".
  platform::Result<std::string> SubElementUrl(interfaces::VornElement& parent,
                                              interfaces::VornElement& sub_element,
                                              long long parent_id) const;

  // SessionUnits open on this record (changed under the session lock). They belong to the record
  // they were opened on: a copy starts with none, and assigning a record keeps its own.
  struct UnitDepth {
    int open = 0;
    UnitDepth() = default;
    UnitDepth(const UnitDepth& /*other*/) {}
    UnitDepth& operator=(const UnitDepth& /*other*/) { return *this; }
  };

  std::string cookie_;  // "name=value" of the session cookie
  UnitDepth unit_depth_;
};

// The session lock: one process-wide lock that serialises all work on the session record. A
// SessionUnit takes it; code that needs it without a unit may lock it directly. It is recursive,
// so a unit may begin inside another unit on the same thread.
std::recursive_mutex& SessionLock();

// One unit of work on the management center (one API request, one background pass): it logs in
// at most once, reuses that session for every nested operation and logs out once at its end, on
// every path.
//
//   vorn::SessionUnit unit(VornInstance);   // takes the session lock
//   ... operations that call Login / Logout as often as they like ...
//   if (auto closed = unit.End(); !closed) { /* the logout failed: closed.error() */ }
//
// While a unit is open on a record, Login opens the session only the first time (later calls
// reuse it, as Login always does) and Logout does nothing. End, or the destructor when End was
// not called, performs the real Logout when a session is open and then leaves the record Closed
// whatever the management center answered, so that the next unit starts with a fresh login even
// when this one met a broken session. A unit begun inside another on the same thread joins it;
// only the outermost one logs out. The session lock is released when the unit ends.
class SessionUnit {
 public:
  explicit SessionUnit(Vorn& vorn);
  ~SessionUnit();
  SessionUnit(const SessionUnit&) = delete;
  SessionUnit& operator=(const SessionUnit&) = delete;

  // Ends the unit (once): the real Logout's error, if any. Later calls succeed and do nothing.
  platform::Result<> End();

 private:
  Vorn& vorn_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool ended_ = false;
};

}  // namespace vorn

// Administrator and external LDAP operations. Each sends the session cookie, takes its URL from an
// entry point or an element "href", and hands the raw answer back: the caller judges the status.
#include <optional>
#include <string>
#include <utility>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "vornlib/client.hpp"

namespace vornlib {
namespace {

// Administrator writes, LDAP lookups and browses all end in a single HTTP request, or in two when
// the enabled state is flipped. Creations share one path that encodes a record and posts it;
// lookups by name and browses check for status 200, decode the list answer and filter its "result"
// elements. Changes to an existing administrator need a URL and an ETag that the caller got from
// an earlier read. In the reading paths a refused or undecodable answer becomes kUnavailable,
// which keeps it apart from the kNotFound of a lookup without a match.
const std::map<std::string, std::string> kJsonBody = {{"Content-Type", "application/json"}};

// A response without the header gives "", so callers must treat an empty ETag as unknown and not
// as a value to compare.
std::string ETagOf(const Response& response) {
  return platform::http::FirstHeader(response.headers, "ETag").value_or("");
}

// A missing member reads as "", the same as a member that is present but empty or null.
std::string MemberOf(const Element& element, const std::string& name) {
  auto found = element.find(name);
  return found == element.end() ? "" : found->second;
}

}  // namespace

// The body is returned undecoded, and only for status 200; any other status travels in the error,
// so the caller can still see it.
platform::Result<std::string> Session::GetAllAdmins() {
  auto url = EntryPointAfterLogin("admin_user");
  if (!url) return platform::Fail(url.error());
  auto response = Send("GET", *url, std::nullopt);
  if (!response) return platform::Fail(response.error());
  if (response->status != 200) {
    return platform::Fail("Failed in requesting the admins from Vorn with http status: " +
                              std::to_string(response->status),
                          platform::ErrorKind::kUnavailable, response->status);
  }
  return std::move(response->body);
}

// Nothing is posted when the entry point URL cannot be had. Otherwise any status counts as success
// here, so a 422 for a taken name arrives as a response and not as an error.
platform::Result<Response> Session::PostToEntryPoint(std::string_view entry_point,
                                                     const platform::json::Json& record) {
  auto url = EntryPointAfterLogin(entry_point);
  if (!url) return platform::Fail(url.error());
  return Send("POST", *url, platform::json::Encode(record), kJsonBody);
}

platform::Result<Response> Session::CreateAdmin(const UserCreation& user) {
  return PostToEntryPoint("admin_user", ToJson(user));
}

// The record is sent exactly as given. Text built by WithRoles keeps the members that UserData
// does not name, which a body written from UserData would drop.
platform::Result<Response> Session::UpdateUser(const std::string& admin_url, std::string record,
                                               const std::string& etag) {
  return Send("PUT", admin_url, std::move(record),
              {{"Content-Type", "application/json"}, {"Etag", etag}});
}

// Escaping keeps the name inside its own query parameter: "a&b" goes out as "a%26b", where a bare
// "&" would end the filter and start another parameter. The status is left for the caller to
// check.
platform::Result<Response> Session::FindAdmin(const std::string& admin_name) {
  return GetHttp(FixedUrl("elements?filter=" + platform::http::QueryEscape(admin_name) +
                          "&filter_context=admin_user&exact_match=True"));
}

// There are three outcomes: an error when the find or the flip fails, an empty optional when the
// administrator no longer matches the caller's read and no flip was sent, and otherwise the flip's
// response with whatever status it has.
platform::Result<std::optional<Response>> Session::ToggleEnabled(const std::string& admin_name,
                                                                 const std::string& admin_url,
                                                                 std::string record,
                                                                 const std::string& etag) {
  auto found = FindAdmin(admin_name);
  if (!found) return platform::Fail(found.error());
  const std::string finding = "finding the administrator " + admin_name;
  if (found->status != 200) {
    return platform::Fail(finding + " answered with http status " + std::to_string(found->status),
                          platform::ErrorKind::kUnavailable, found->status);
  }
  auto lists = utils::ResponseToMap(found->body);
  if (!lists) {
    return platform::Fail(platform::WithKind(platform::Wrap(finding, lists.error()),
                                             platform::ErrorKind::kUnavailable));
  }
  const auto result = lists->find("result");
  // A missing list is an error, but a "result" that is null or [] decodes to an empty list and
  // ends below as "no match".
  if (result == lists->end()) {
    return platform::Fail(finding + " answered without a \"result\" list",
                          platform::ErrorKind::kUnavailable);
  }
  // The find's ETag guards the flip; equal to the deciding read's, it says that nothing changed
  // in between, so the flip the management center makes is the one that read asked for.
  const std::string found_etag = ETagOf(*found);
  // The size test must come first, because front() on an empty list is undefined. The test for an
  // empty etag matters too: if both reads lacked the header, "" would equal "" and pass as
  // unchanged.
  if (result->second.size() != 1 || MemberOf(result->second.front(), "href") != admin_url ||
      etag.empty() || found_etag != etag) {
    // This is a success holding no response, so callers must test the optional before reading a
    // status from it.
    return std::optional<Response>();
  }
  auto flipped = Send("PUT", admin_url + "/enable_disable", std::move(record),
                      {{"Content-Type", "application/json"}, {"Etag", found_etag}});
  if (!flipped) return platform::Fail(flipped.error());
  return std::optional<Response>(std::move(*flipped));
}

// The ETag makes the deletion conditional: under HTTP's If-Match rule the server refuses it when
// the element has changed since that read.
platform::Result<Response> Session::DeleteAdminAt(const std::string& admin_url,
                                                  const std::string& etag) {
  return Send("DELETE", admin_url, std::nullopt, {{"if-match", etag}});
}

// Returns a copy of the first element whose name matches exactly, letter case included; later
// duplicates are ignored.
platform::Result<Element> Session::FindNamed(std::string_view entry_point_name,
                                             std::string_view name, std::string_view not_found) {
  auto url = EntryPointAfterLogin(entry_point_name);
  if (!url) return platform::Fail(url.error());
  auto response = Send("GET", *url, std::nullopt);
  if (!response) return platform::Fail(response.error());
  // Only a whole listing may say "not found": a refusal or a page that does not decode is an
  // error of its own.
  if (response->status != 200) {
    return platform::Fail("the list " + std::string(entry_point_name) +
                              " answered with http status " + std::to_string(response->status),
                          platform::ErrorKind::kUnavailable, response->status);
  }
  // Decoding errors are given the kind kUnavailable, so callers can handle a garbled page like a
  // refused one.
  auto lists = utils::ResponseToMap(response->body);
  if (!lists) {
    return platform::Fail(platform::WithKind(
        platform::Wrap("the list " + std::string(entry_point_name), lists.error()),
        platform::ErrorKind::kUnavailable));
  }
  if (auto result = lists->find("result"); result != lists->end()) {
    for (const auto& element : result->second) {
      if (MemberOf(element, "name") == name) return element;
    }
  }
  return platform::Fail(std::string(not_found), platform::ErrorKind::kNotFound);
}

platform::Result<Element> Session::FindExternalLdap() {
  return FindNamed("authentication_service", "LDAP Authentication", kNoLdapServiceFound);
}

platform::Result<Element> Session::ExternalLdapDomain(const std::string& domain_name) {
  return FindNamed("external_ldap_user_domain", domain_name, kNoLdapDomainFound);
}

// Shares its "not found" text with ExternalLdapDomain, so the message alone does not tell which of
// the two lookups missed.
platform::Result<Element> Session::FindExternalActiveDirectory(const std::string& domain_name) {
  return FindNamed("active_directory_server", domain_name, kNoLdapDomainFound);
}

// Keeps list order and compares the type exactly. An empty vector is a success: the browse was
// complete and held nothing of that type. The url should not end in "/", since "/browse" is
// appended as is.
platform::Result<std::vector<Element>> Session::Browse(const std::string& url,
                                                       std::string_view type) {
  auto response = GetHttp(url + "/browse");
  if (!response) return platform::Fail(platform::Wrap("got null point response", response.error()));
  // A browse that is refused or does not decode has listed nothing yet: an error, never "empty".
  if (response->status != 200) {
    return platform::Fail(
        "browsing " + url + " answered with http status " + std::to_string(response->status),
        platform::ErrorKind::kUnavailable, response->status);
  }
  auto lists = utils::ResponseToMap(response->body);
  if (!lists) {
    return platform::Fail(platform::WithKind(platform::Wrap("browsing " + url, lists.error()),
                                             platform::ErrorKind::kUnavailable));
  }
  // An answer without a "result" list has listed nothing either.
  const auto result = lists->find("result");
  if (result == lists->end()) {
    return platform::Fail("browsing " + url + " answered without a \"result\" list",
                          platform::ErrorKind::kUnavailable);
  }
  std::vector<Element> found;
  for (const auto& element : result->second) {
    if (MemberOf(element, "type") == type) found.push_back(element);
  }
  return found;
}

platform::Result<std::vector<Element>> Session::FindAllGroups(const std::string& url) {
  return Browse(url, "external_ldap_user_group");
}

platform::Result<std::vector<Element>> Session::FindAllUsers(const std::string& url) {
  return Browse(url, "external_ldap_user");
}

platform::Result<> Session::ExternalAldapUser(const std::string& url, LDAPUser& user) {
  // Decoding leaves a field alone when its member is missing or null, so without this reset a
  // reused record would keep values of the previous user. It also means a failed request leaves
  // the record blank.
  user = LDAPUser{};
  auto response = GetHttp(url);
  if (!response) return platform::Fail(platform::Wrap("got null point response", response.error()));
  if (response->status != 200) {
    return platform::Fail("reading the LDAP user " + url + " answered with http status " +
                              std::to_string(response->status),
                          platform::ErrorKind::kUnavailable, response->status);
  }
  // On an error the fields that could be read stay filled, so the caller must not take a filled
  // record as proof of success.
  if (auto decoded = Decode(response->body, user); !decoded) {
    return platform::Fail(platform::WithKind(decoded.error(), platform::ErrorKind::kUnavailable));
  }
  return {};
}

// Unset fields are posted too, for example a Port left at 0 goes out as 0, so the caller must fill
// in the values it wants beforehand.
platform::Result<Response> Session::CreateActiveDirectoryLdap(const ActiveDirectoryLDAPS& server) {
  return PostToEntryPoint("active_directory_server", ToJson(server));
}

platform::Result<Response> Session::CreateLdapExternalUser(const ExternalLDAPUser& domain) {
  return PostToEntryPoint("external_ldap_user_domain", ToJson(domain));
}

}  // namespace vornlib

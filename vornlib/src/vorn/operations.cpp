// Administrator and external LDAP operations. Each sends the session cookie, takes its URL from an
// entry point or an element "href", and hands the raw answer back: the caller judges the status.
#include <string>
#include <utility>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace vorn {
namespace {

const std::map<std::string, std::string> kJsonBody = {{"Content-Type", "application/json"}};

// An answer without the header yields an empty string rather than an error.
std::string ETagOf(const Response& response) {
  return platform::http::FirstHeader(response.headers, "ETag").value_or("");
}

// A missing member and an empty one look the same to callers, so neither lookup can throw or
// insert into the element.
std::string MemberOf(const Element& element, const std::string& name) {
  auto found = element.find(name);
  return found == element.end() ? "" : found->second;
}

}  // namespace

// The status is judged here, unlike in the operations that return a Response, so a body handed
// back comes from a 200. DeleteAdmin relies on this before it searches the listing.
platform::Result<std::string> Vorn::GetAllAdmins() const {
  auto response = Send("GET", EntryPointUrl("admin_user"), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return platform::Fail("Failed in requesting the admins from Vorn with http status: " +
                          std::to_string(response->status));
  }
  return std::move(response->body);
}

// An HTTP refusal comes back as a Response with its status; only a request that could not be built
// or completed is an error.
platform::Result<Response> Vorn::CreateAdmin(const UserCreation& user) const {
  return Send("POST", EntryPointUrl("admin_user"), platform::json::Encode(ToJson(user)), kJsonBody);
}

// Two requests to the same URL: the GET supplies the ETag of the user's current state, and the PUT
// carries it with the new data. A user with Key 7 is read and written at the admin_user URL plus
// "/7".
platform::Result<Response> Vorn::UpdateUser(const UserData& user) const {
  const std::string url = EntryPointUrl("admin_user") + "/" + std::to_string(user.Key);
  auto current = GetHttp(url);
  if (!current) return std::unexpected(current.error());
  return Send("PUT", url, platform::json::Encode(ToJson(user)),
              {{"Content-Type", "application/json"}, {"Etag", ETagOf(*current)}});
}

platform::Result<Response> Vorn::DisableEnableUser(const std::string& admin_name,
                                                   const std::string& admin_url) const {
  // The name sits inside a query string, so it must be escaped: a raw "a&b" would end the filter
  // at "a" and start another parameter.
  auto found = GetHttp(FixedUrl("elements?filter=" + platform::http::QueryEscape(admin_name) +
                                "&filter_context=admin_user&exact_match=True"));
  if (!found) return std::unexpected(found.error());
  auto current = GetHttp(admin_url);
  if (!current) return std::unexpected(current.error());
  // The document just read goes back unedited; the "/enable_disable" path, not a changed field,
  // asks for the switch.
  return Send("PUT", admin_url + "/enable_disable", std::move(current->body),
              {{"Content-Type", "application/json"}, {"Etag", ETagOf(*found)}});
}

// Works in four steps: read the listing, find the administrator's href by name, read that href for
// its ETag, then delete. An error in any of the first three returns before the DELETE is sent.
platform::Result<Response> Vorn::DeleteAdmin(const std::string& admin_name) const {
  if (!SetCookie) {
    return platform::Fail(
        "no active session exists with VORN instance, please login to VORN instance first");
  }
  auto listing = GetAllAdmins();
  if (!listing) return std::unexpected(listing.error());
  // Only a listing that was read whole may say that nobody has the name.
  auto lists = utils::ResponseToMap(*listing);
  if (!lists) return std::unexpected(platform::Wrap("the administrator listing", lists.error()));
  std::string href;
  // Looks through each list in the answer, whatever its member name, whereas FindNamed reads only
  // "result".
  for (const auto& [member, elements] : *lists) {
    for (const auto& element : elements) {
      if (MemberOf(element, "name") == admin_name) {  // letter case counts
        href = MemberOf(element, "href");
        break;
      }
    }
  }
  // Still empty when no name matched, and also when the matching element has no href; both are
  // reported as not found, since there is no URL to delete.
  if (href.empty()) return platform::Fail(kAdminNotFound);
  auto current = GetHttp(href);
  if (!current) return std::unexpected(current.error());
  // The if-match header ties the deletion to the state just read: under HTTP rules the server
  // refuses it, normally with 412, if the administrator has changed since.
  return Send("DELETE", href, std::nullopt, {{"if-match", ETagOf(*current)}});
}

// Shared lookup behind the three finders below. It returns a copy of the first element whose name
// matches exactly, and the caller's not_found text only after a 200 answer that decoded.
platform::Result<Element> Vorn::FindNamed(std::string_view entry_point_name, std::string_view name,
                                          std::string_view not_found) const {
  auto response = Send("GET", EntryPointUrl(entry_point_name), std::nullopt);
  if (!response) return std::unexpected(response.error());
  // Only a whole listing may say "not found": a refusal or a page that does not decode is an
  // error of its own.
  if (response->status != 200) {
    return platform::Fail("the list " + std::string(entry_point_name) +
                          " answered with http status " + std::to_string(response->status));
  }
  auto lists = utils::ResponseToMap(response->body);
  if (!lists) {
    return std::unexpected(platform::Wrap("the list " + std::string(entry_point_name), lists.error()));
  }
  // An answer without a "result" member counts as an empty list and ends in not_found.
  if (auto result = lists->find("result"); result != lists->end()) {
    for (const auto& element : result->second) {
      if (MemberOf(element, "name") == name) return element;
    }
  }
  return platform::Fail(std::string(not_found));
}

platform::Result<Element> Vorn::FindExternalLdap() const {
  return FindNamed("authentication_service", "LDAP Authentication", kNoLdapServiceFound);
}

platform::Result<Element> Vorn::ExternalLdapDomain(const std::string& domain_name) const {
  return FindNamed("external_ldap_user_domain", domain_name, kNoLdapDomainFound);
}

// Shares its not-found text with ExternalLdapDomain, so that message alone does not tell which of
// the two lists was searched.
platform::Result<Element> Vorn::FindExternalActiveDirectory(const std::string& domain_name) const {
  return FindNamed("active_directory_server", domain_name, kNoLdapDomainFound);
}

// Fetches everything under the URL and filters by type on this side, so success with an empty
// vector means the browse worked but held nothing of that type.
platform::Result<std::vector<Element>> Vorn::Browse(const std::string& url,
                                                    std::string_view type) const {
  auto response = GetHttp(url + "/browse");
  // The underlying error is replaced by this fixed text, so callers cannot learn the cause from
  // it.
  if (!response) return platform::Fail("got null point response");
  // A browse that is refused or does not decode has listed nothing yet: an error, never "empty".
  if (response->status != 200) {
    return platform::Fail("browsing " + url + " answered with http status " +
                          std::to_string(response->status));
  }
  auto lists = utils::ResponseToMap(response->body);
  if (!lists) return std::unexpected(platform::Wrap("browsing " + url, lists.error()));
  std::vector<Element> found;
  if (auto result = lists->find("result"); result != lists->end()) {
    for (const auto& element : result->second) {
      if (MemberOf(element, "type") == type) found.push_back(element);
    }
  }
  return found;
}

// Groups and users come from the same browse URL; asking for both sends the request twice.
platform::Result<std::vector<Element>> Vorn::FindAllGroups(const std::string& url) const {
  return Browse(url, "external_ldap_user_group");
}

platform::Result<std::vector<Element>> Vorn::FindAllUsers(const std::string& url) const {
  return Browse(url, "external_ldap_user");
}

platform::Result<> Vorn::ExternalAldapUser(const std::string& url, LDAPUser& user) const {
  // Cleared before the request, so a failed read cannot leave the values of an earlier user in the
  // caller's object.
  user = LDAPUser{};
  auto response = GetHttp(url);
  if (!response) return platform::Fail("got null point response");
  if (response->status != 200) {
    return platform::Fail("reading the LDAP user " + url + " answered with http status " +
                          std::to_string(response->status));
  }
  return Decode(response->body, user);
}

// The new server's fields are encoded as given, and the caller must check the returned status to
// know whether it was created.
platform::Result<Response> Vorn::CreateActiveDirectoryLdap(
    const ActiveDirectoryLDAPS& server) const {
  return Send("POST", EntryPointUrl("active_directory_server"),
              platform::json::Encode(ToJson(server)), kJsonBody);
}

platform::Result<Response> Vorn::CreateLdapExternalUser(const ExternalLDAPUser& domain) const {
  return Send("POST", EntryPointUrl("external_ldap_user_domain"),
              platform::json::Encode(ToJson(domain)), kJsonBody);
}

}  // namespace vorn

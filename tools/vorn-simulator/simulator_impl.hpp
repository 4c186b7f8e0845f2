#pragma once
// Inside the simulator, shared by the request dispatch (simulator.cpp), the REST API (api.cpp)
// and the control surface (control.cpp).
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "faults.hpp"
#include "hand_changes.hpp"
#include "routes.hpp"
#include "simulator.hpp"
#include "state.hpp"
#include "urls.hpp"

namespace vorn_simulator {

using platform::http::Request;
using platform::http::Response;

inline constexpr std::string_view kSessionCookie = "SESSIONID";

// Live sessions by cookie value. When too many are open the oldest give way, so that sessions
// that clients never close cannot grow without bound in a long run.
class Sessions {
 public:
  std::string Open();
  // The live session named by a SESSIONID cookie of the request; empty when there is none.
  std::string Find(const Request& request) const;
  void Close(const std::string& id) { live_.erase(id); }
  void Clear() { live_.clear(); }
  std::size_t size() const { return live_.size(); }
  // The most sessions live at once since the start or the last ResetPeak.
  std::size_t peak() const { return peak_; }
  void ResetPeak() { peak_ = live_.size(); }

 private:
  std::unordered_map<std::string, std::uint64_t> live_;  // id -> order of opening
  std::uint64_t opened_ = 0;
  std::size_t peak_ = 0;
};

using platform::http::WriteJson;  // always declared as application/json
void WriteError(Response& response, int status, std::string_view message);

// Elements as the API renders them: stored members, "key" and links.
Json RenderElement(std::string_view kind, const Element& element, const Urls& urls);
Json RenderLdapUser(long long domain_key, const LdapUser& user, const Urls& urls);
Json RenderLdapGroup(long long domain_key, long long key, std::string_view name, const Urls& urls);
// One entry of a "result" list: {"name", "href", "type"}.
Json ResultEntry(std::string_view name, const std::string& href, std::string_view type);

struct Simulator::Impl {
  Impl(State seed, SimulatorOptions options);

  void Serve(Response& response, Request& request);
  void ServeRequest(Response& response, Request& request);
  Urls UrlsFor(const Request& request);  // takes mutex_

  // The API (api.cpp); called with mutex_ held.
  void ServeApi(const ApiRoute& route, const Request& request, std::string_view raw_query,
                const Urls& urls, Response& response);
  void Login(const Request& request, Response& response);
  void EntryPoints(const Urls& urls, Response& response);
  void Filter(std::string_view raw_query, const Urls& urls, Response& response);
  void List(const ApiRoute& route, const Urls& urls, Response& response);
  void Create(const ApiRoute& route, const Request& request, const Urls& urls, Response& response);
  void Read(const ApiRoute& route, const Urls& urls, Response& response);
  void Update(const ApiRoute& route, const Request& request, const Urls& urls, Response& response);
  void Delete(const ApiRoute& route, const Request& request, Response& response);
  void EnableDisable(const ApiRoute& route, const Request& request, const Urls& urls,
                     Response& response);
  void DomainBrowse(const ApiRoute& route, const Urls& urls, Response& response);
  void LdapGroupRead(const ApiRoute& route, bool browse, const Urls& urls, Response& response);
  void LdapUserRead(const ApiRoute& route, const Urls& urls, Response& response);

  // The control surface (control.cpp); takes mutex_ itself.
  void ServeControl(std::string_view path, const Request& request, Response& response);
  Json StateJson(const Urls& urls);
  void AddLdapUser(const Json& body, const Urls& urls, Response& response);
  void AddLdapGroup(const Json& body, const Urls& urls, Response& response);
  // Removes the user (`user`) or else the group named in the body.
  void RemoveLdapEntry(const Json& body, bool user, Response& response);
  void ChangeMembership(const Json& body, bool add, Response& response);

  void Record(const ApiRoute& route, const Request& request);  // the request journal
  // Counts one API request for the script and makes the hand changes due before it; called with
  // mutex_ held.
  void FireHandChanges(const Request& request, const ApiRoute& route, const Urls& urls);

  std::mutex mutex_;
  const State seed_;
  State state_;
  const std::string version_;
  std::string default_host_;
  platform::Sleeper& sleeper_;
  platform::log::Logger* logger_;
  Sessions sessions_;
  std::map<std::string, long long> counters_;
  FaultList faults_;
  HandChangeScript script_;
  std::deque<Json> journal_;
};

}  // namespace vorn_simulator

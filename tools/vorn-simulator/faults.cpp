/*
 * Turns a JSON description into a checked fault, and hands armed faults out to requests one at a
 * time. ParseFault checks each member alone and then their combinations, so a fault that reaches
 * the list has a route and at least one effect. The list keeps the order of arming, and Take uses
 * up one count per call. Nothing here locks; the control surface calls the list with its mutex
 * held.
 */
#include "faults.hpp"

#include <algorithm>

#include "sim_control.hpp"

namespace vorn_simulator {
namespace {

using platform::Fail;

// Ten minutes, in milliseconds.
constexpr long long kMaxDelayMs = 600000;

// Header names and values go out on the wire as given: refuse what would break the message.
bool IsHeaderSafe(std::string_view text) {
  // A line break would end the header early and let the rest of the text pass as another header or
  // as the body.
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// HTTP's rule for header names: "X-Trace" passes, while "X Trace", "X:Trace" and an empty name do
// not.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Leaves out whatever is unset, and uses the member names ParseFault reads, so the output can be
// posted again.
Json Fault::ToJson() const {
  Json fault = {{"route", route}, {"count", count}};
  if (delay_ms > 0) fault["delay_ms"] = delay_ms;
  if (status) fault["status"] = *status;
  if (body) fault["body"] = *body;
  if (drop) fault["drop"] = true;
  if (!headers.empty()) {
    Json object = Json::object();
    for (const auto& [name, value] : headers) {
      // Values are grouped under their name in a list, even a single one: two "Set-Cookie" entries
      // "a" and "b" become {"Set-Cookie": ["a", "b"]}. A plain assignment would keep just the
      // last.
      if (!object.contains(name)) object[name] = Json::array();
      object[name].push_back(value);
    }
    fault["headers"] = std::move(object);
  }
  return fault;
}

platform::Result<Fault> ParseFault(const Json& body) {
  if (!body.is_object()) return Fail("a fault is a JSON object");
  Fault fault;
  for (const auto& [name, value] : body.items()) {
    if (name == "route") {
      if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return Fail("\"route\" must be a route name or \"*\"");
      }
      fault.route = value.get<std::string>();
    } else if (name == "count") {
      if (!value.is_number_integer() || value.get<long long>() < 1) {
        return Fail("\"count\" must be a positive integer");
      }
      fault.count = value.get<long long>();
    } else if (name == "delay_ms") {
      if (!value.is_number_integer() || value.get<long long>() < 0 ||
          value.get<long long>() > kMaxDelayMs) {
        return Fail("\"delay_ms\" must be an integer from 0 to " + std::to_string(kMaxDelayMs));
      }
      fault.delay_ms = value.get<long long>();
    } else if (name == "status") {
      if (!value.is_number_integer() || value.get<long long>() < 100 ||
          value.get<long long>() > 599) {
        return Fail("\"status\" must be an HTTP status from 100 to 599");
      }
      fault.status = value.get<int>();
    } else if (name == "body") {
      if (!value.is_string()) return Fail("\"body\" must be text");
      fault.body = value.get<std::string>();
    } else if (name == "drop") {
      if (!value.is_boolean()) return Fail("\"drop\" must be true or false");
      fault.drop = value.get<bool>();
    } else if (name == "headers") {
      if (!value.is_object()) return Fail("\"headers\" must map names to texts or lists of texts");
      for (const auto& [header, values] : value.items()) {
        if (!IsToken(header)) return Fail("\"headers\": \"" + header + "\" is no header name");
        // A lone text is treated as a list of one, so both forms share the loop. An empty list
        // adds no header and does not count as an effect in the last check.
        const Json list = values.is_array() ? values : Json::array({values});
        for (const auto& item : list) {
          if (!item.is_string() || !IsHeaderSafe(item.get_ref<const std::string&>())) {
            return Fail("\"headers\": the values of \"" + header +
                        "\" must be texts without line breaks");
          }
          fault.headers.emplace_back(header, item.get<std::string>());
        }
      }
    } else {
      return Fail("unknown member \"" + name + "\"");
    }
  }
  // Combinations are checked after the loop, as members may come in any order.
  if (fault.route.empty()) return Fail("\"route\" is required: a route name or \"*\"");
  if (fault.status && fault.drop) return Fail("\"status\" and \"drop\" exclude each other");
  if (fault.body && !fault.status) return Fail("\"body\" needs \"status\"");
  // Tests values, not presence: {"route": "*", "delay_ms": 0} is refused because it would change
  // nothing.
  if (!fault.status && !fault.drop && fault.delay_ms == 0 && fault.headers.empty()) {
    return Fail("a fault needs \"status\", \"drop\", \"delay_ms\" or \"headers\"");
  }
  return fault;
}

// Arming order decides, not how exact the route is. With "*" (count 2) armed before "GET role",
// two "GET role" requests use up "*" and the third gets the specific fault.
std::optional<Fault> FaultList::Take(std::string_view route) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->route != route && it->route != control::kAnyRoute) continue;
    // Copied first, because erasing destroys the entry. The copy still has the count from before
    // this request.
    Fault taken = *it;
    if (--it->count == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

// Only looks; no count is used up.
bool FaultList::Delays() const {
  return std::ranges::any_of(faults_, [](const Fault& fault) { return fault.delay_ms > 0; });
}

Json FaultList::ToJson() const {
  Json list = Json::array();
  for (const auto& fault : faults_) list.push_back(fault.ToJson());
  return {{"faults", std::move(list)}};
}

}  // namespace vorn_simulator

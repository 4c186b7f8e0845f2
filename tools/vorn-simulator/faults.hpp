#pragma once
// Faults armed through the control surface: what the next requests of a route get instead of (or
// on top of) their usual answer. The JSON form is described in sim_control.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "state.hpp"

namespace vorn_simulator {

struct Fault {
  std::string route;
  long long count = 1;  // requests it still applies to
  long long delay_ms = 0;
  std::optional<int> status;
  std::optional<std::string> body;
  bool drop = false;
  std::vector<std::pair<std::string, std::string>> headers;

  Json ToJson() const;
};

platform::Result<Fault> ParseFault(const Json& body);

class FaultList {
 public:
  void Arm(Fault fault) { faults_.push_back(std::move(fault)); }
  // The first armed fault for `route` (or for every route), with its count taken down by one; a
  // fault whose count runs out is removed.
  std::optional<Fault> Take(std::string_view route);
  void Clear() { faults_.clear(); }
  // Whether an armed fault makes a request wait ("delay_ms").
  bool Delays() const;
  Json ToJson() const;

 private:
  std::vector<Fault> faults_;
};

}  // namespace vorn_simulator

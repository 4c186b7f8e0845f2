#pragma once
// The management-center simulator as one HTTP handler: the REST API under "/<version>/" with its
// sessions, ETags and LDAP directory, and the control surface under "/_sim/" (sim_control.hpp).
// Tests call Serve directly; a platform::http::Server serves it over real HTTP:
//
//   auto state = vorn_simulator::LoadSeedFile("examples/demo-seed.yaml", "6.7");
//   vorn_simulator::Simulator simulator(std::move(*state), {});
//   platform::http::Server server(simulator.AsService());
//   server.Start("127.0.0.1", "0");
//
// Safe under concurrent requests: one lock guards the state, and fault delays wait outside it.
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "state.hpp"

namespace vorn_simulator {

struct SimulatorOptions {
  std::string api_version = "6.7";
  // Host (and port) for the URLs handed to a request without a usable Host header.
  std::string default_host = "127.0.0.1";
  platform::Sleeper* sleeper = nullptr;     // waits of "delay_ms" faults; the real one when null
  platform::log::Logger* logger = nullptr;  // one info entry per API request when set
};

class Simulator {
 public:
  // `seed` is the state at the start and after every reset.
  Simulator(State seed, SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void Serve(platform::http::Response& response, platform::http::Request& request);
  // A handler bound to this simulator, which must outlive it.
  platform::http::Handler AsHandler();
  // The same handler with its quick test: a simulator that logs no requests answers each at once
  // from memory, on the server's I/O thread, while no armed fault makes requests wait.
  platform::http::Service AsService();
  // Replaces SimulatorOptions::default_host, e.g. once the listening port is known.
  void SetDefaultHost(std::string host);

  // The rules of the API and the control surface, for --help.
  static std::string_view ApiHelp();
  static std::string_view ControlSurfaceHelp();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn_simulator

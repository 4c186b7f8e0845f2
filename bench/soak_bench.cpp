// Azure AD's provisioning traffic held for a long while by the whole stack (scim-gateway,
// vorn-connector, vorn-simulator with every management-center request delayed by 20 ms, the fake
// `az`), to see whether the programs keep their memory, descriptors and threads.
//
// Several callers share one paced rate, below what the connector can serve at 20 ms a request
// (its management-center requests are made one at a time for all callers together). Each caller
// walks users of its own through Azure AD's cycle: a filter that finds nobody, the creation, a
// read by id, PATCH active false and true (in the three forms Azure AD sends), a filter that
// finds the user, the deletion; among them a read of a long-lived administrator, now and then a
// token request, and a call with a bad token. The connector's loop runs a reconciliation pass
// every minute. The directory behind the fake `az` assigns every user the callers use and the
// long-lived ones ("keepers") to the application, and knows a few unassigned users ("ghosts")
// whose administrators each pass must delete; after each pass the bench checks that the ghosts
// are gone and the keepers are not, then creates the ghosts' administrators again.
//
// Before the start is measured, a burst of four times as many calls at once as there are callers
// brings the programs' handler threads and kept connections to the size the load can need.
// RSS, open descriptors and threads of each program are read from /proc at the start, the middle
// and the end, each time with the load held and no call in flight (the least of several readings
// over a few seconds, so that a child `az` of a pass does not count). The exit status is 1 on any
// 5xx answer, any answer that is not Azure AD's expected one, a failed pass, a program that ended,
// descriptors or threads that end higher than at the middle, or RSS growth over the second half
// of more than 2 MB per 10 minutes; 2 (with the usage) when the arguments are not these.
//
//   soak_bench [--minutes 10] [--rate 15] [--callers 4] [--bin-dir BUILD_DIR]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "stack_bench.hpp"
#include "testsupport/call.hpp"
#include "testsupport/seed_text.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;
using Clock = std::chrono::steady_clock;

// What a management center across a network costs each request.
constexpr int kDelayMs = 20;
// Azure AD's mix costs about two management-center requests a SCIM call, so the connector serves
// about 24 calls a second at 20 ms a request (the run prints what it measured); the default keeps
// well below that, the most allowed is what the connector could serve at one request a call.
constexpr double kDefaultRate = 15;
constexpr double kCapacity = 40;
constexpr int kDefaultCallers = 4;
constexpr int kDefaultMinutes = 10;
// Users each caller walks through the cycle, round robin: about three quarters of them have an
// administrator at any time.
constexpr int kUsersPerCaller = 8;
constexpr int kKeepers = 4;
constexpr int kGhosts = 3;
// RSS growth over the second half allowed per 10 minutes.
constexpr double kRssGrowthLimitKb = 2048;
// A caller's n-th call is a token request, a bad token or a keeper's read at these turns.
constexpr int kTokenEvery = 50;
constexpr int kBadTokenEvery = 100;
constexpr int kKeeperReadEvery = 10;

std::string Login(const std::string& name) { return name + "@example.test"; }
std::string Id(const std::string& name) { return "uid-" + name; }

std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// The management center: an LDAP user for every name, a "Viewer" group of the keepers, and the
// keepers' and the ghosts' administrators.
std::string Seed(const std::vector<std::string>& pool) {
  std::vector<testsupport::SeedUser> users;
  for (const auto& name : pool) users.push_back({name, Id(name)});
  for (const auto& name : Names("keeper", kKeepers)) users.push_back({name, Id(name)});
  for (const auto& name : Names("ghost", kGhosts)) users.push_back({name, Id(name)});
  std::string seed = testsupport::CorpSeed(bench::kAccessKey, users);
  seed += "        groups:\n          - name: Viewer\n            members: [";
  for (int i = 0; i < kKeepers; ++i) seed += (i ? ", keeper" : "keeper") + std::to_string(i);
  seed += "]\n";
  std::vector<testsupport::SeedAdmin> admins;
  for (const auto& name : Names("keeper", kKeepers))
    admins.push_back({name, true, "corp", "", {"Viewer"}});
  for (const auto& name : Names("ghost", kGhosts)) admins.push_back({name, true, "corp", "", {}});
  return seed + testsupport::SeedAdmins(admins);
}

// The directory behind the fake `az`: every user the management center knows; the pool assigned
// through a group, the keepers directly, the ghosts not at all.
std::string AzureDirectory(const std::vector<std::string>& pool) {
  std::string fixture = "login: {name: soak@example.test, password: soak-password}\nusers:\n";
  std::vector<std::string> everyone = pool;
  for (const auto& name : Names("keeper", kKeepers)) everyone.push_back(name);
  for (const auto& name : Names("ghost", kGhosts)) everyone.push_back(name);
  for (const auto& name : everyone) {
    fixture += "  - {objectId: " + Id(name) + ", mailNickname: " + name + ", displayName: " + name +
               ", userPrincipalName: " + Login(name) + "}\n";
  }
  fixture += "groups:\n  - objectId: group-soak\n    displayName: Soak Users\n    members: [";
  for (std::size_t i = 0; i < pool.size(); ++i) fixture += (i ? ", " : "") + Id(pool[i]);
  fixture +=
      "]\nservicePrincipals:\n  - displayName: Velmora Vorn\n    objectId: sp-soak\n"
      "    appRoleAssignedTo: [group-soak";
  for (const auto& name : Names("keeper", kKeepers)) fixture += ", " + Id(name);
  return fixture + "]\n";
}

// --- Pacing: one rate shared by every caller, held while the programs are measured ---

class Pacer {
 public:
  explicit Pacer(double rate)
      : interval_(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate))) {}

  // Waits for the next slot of the rate and counts the caller in flight: true; false once
  // stopped. A slot missed by more than kCatchUp is dropped rather than sent in a burst.
  bool Enter() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return stopped_ || !held_; });
      if (stopped_) return false;
      if (held_) continue;
      const auto now = Clock::now();
      const auto slot = std::max(next_, now - kCatchUp);
      next_ = slot + interval_;
      lock.unlock();
      std::this_thread::sleep_until(slot);
      lock.lock();
      if (stopped_) return false;
      if (held_) continue;  // held while this caller waited for its slot
      ++in_flight_;
      return true;
    }
  }
  void Leave() {
    const std::lock_guard lock(mutex_);
    --in_flight_;
    changed_.notify_all();
  }
  // Holds the callers and waits until no call is in flight; false when one still is after
  // `limit` (a call ends within testsupport::kCallTimeLimit).
  bool Hold(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    held_ = true;
    return changed_.wait_for(lock, limit, [this] { return in_flight_ == 0; });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    next_ = Clock::now();
    changed_.notify_all();
  }
  void Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr auto kCatchUp = std::chrono::milliseconds(200);
  const Clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point next_ = Clock::now();
  int in_flight_ = 0;
  bool held_ = false;
  bool stopped_ = false;
};

// --- What was sent and answered ---

struct KindFigures {
  long long calls = 0;
  std::map<int, long long> statuses;  // 0: no answer
  long long unexpected = 0;
  std::vector<double> milliseconds;
};

class Tally {
 public:
  void Add(const std::string& kind, int status, bool expected, double milliseconds,
           const std::string& what) {
    const std::lock_guard lock(mutex_);
    KindFigures& figures = kinds_[kind];
    ++figures.calls;
    ++figures.statuses[status];
    figures.milliseconds.push_back(milliseconds);
    ++calls_;
    if (expected) return;
    ++figures.unexpected;
    ++unexpected_;
    Remember(what);
  }
  void Note(const std::string& what) {
    const std::lock_guard lock(mutex_);
    ++problems_;
    Remember(what);
  }
  // One line of progress: calls and problems so far.
  std::string Progress() const {
    const std::lock_guard lock(mutex_);
    return std::to_string(calls_) + " calls, " + std::to_string(unexpected_) +
           " unexpected answers, " + std::to_string(problems_) + " other problems";
  }
  std::map<std::string, KindFigures> kinds() const {
    const std::lock_guard lock(mutex_);
    return kinds_;
  }
  std::vector<std::string> notes() const {
    const std::lock_guard lock(mutex_);
    return notes_;
  }
  long long problems() const {
    const std::lock_guard lock(mutex_);
    return problems_;
  }

 private:
  // The first problems are also shown at once, so that a long run can be stopped early.
  void Remember(const std::string& what) {
    if (notes_.size() >= kNotes) return;
    notes_.push_back(what);
    std::cerr << "soak: " << what << "\n";
  }

  static constexpr std::size_t kNotes = 20;
  mutable std::mutex mutex_;
  std::map<std::string, KindFigures> kinds_;
  std::vector<std::string> notes_;
  long long calls_ = 0;
  long long unexpected_ = 0;
  long long problems_ = 0;
};

// Whether an answer is Azure AD's expected one.
using Check = std::function<bool(const testsupport::Answer&)>;

Check Is(int status) {
  return [status](const testsupport::Answer& answer) { return answer.status == status; };
}

// A filter's answer that lists `total` users.
Check Finding(int total) {
  return [total](const testsupport::Answer& answer) {
    if (answer.status != 200) return false;
    const Json list = answer.json();
    return list.is_object() && list.value("totalResults", -1) == total;
  };
}

// SCIM calls as Azure AD makes them, each timed and counted under its kind.
struct Scim {
  const testsupport::Stack& stack;
  Tally& tally;

  // True when the answer passes `check`.
  bool Send(const std::string& kind, const std::string& method, const std::string& path,
            const std::string& body, const Check& check, const std::string& token = "") const {
    testsupport::HeaderList headers{
        {"Authorization", "Bearer " + (token.empty() ? stack.token() : token)}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/scim+json");
    const auto start = Clock::now();
    const testsupport::Answer answer =
        testsupport::Call(method, stack.ScimUrl(path), body, headers);
    const double milliseconds = bench::MillisecondsSince(start);
    const bool expected = check(answer);
    tally.Add(kind, answer.status, expected, milliseconds,
              method + " " + path + " answered " +
                  (answer.ok() ? std::to_string(answer.status) + " " + answer.body.substr(0, 200)
                               : "nothing: " + answer.error));
    return expected;
  }

  bool RequestToken() const {
    const auto start = Clock::now();
    const testsupport::Answer answer =
        testsupport::Call("POST", stack.ScimUrl("/token"), stack.TokenRequestBody(),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    const bool expected = answer.status == 200 && !answer.body.empty();
    tally.Add("token", answer.status, expected, bench::MillisecondsSince(start),
              "POST /token answered " + std::to_string(answer.status) + " " +
                  answer.body.substr(0, 200) + answer.error);
    return expected;
  }
};

Json NewUser(const std::string& name) {
  return Json{{"schemas", {"urn:ietf:params:scim:schemas:core:2.0:User"}},
              {"externalId", name},
              {"userName", Login(name)},
              {"active", true},
              {"displayName", name}};
}

// The three forms in which Azure AD sends a change of `active`.
std::string PatchActive(bool active, int form) {
  Json operation;
  switch (form % 3) {
    case 0:
      operation = {{"op", "Replace"}, {"path", "active"}, {"value", active ? "True" : "False"}};
      break;
    case 1:
      operation = {{"op", "replace"}, {"path", "active"}, {"value", active}};
      break;
    default:
      operation = {{"op", "replace"}, {"value", {{"active", active}}}};
      break;
  }
  return Json{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
              {"Operations", Json::array({operation})}}
      .dump();
}

std::string FilterPath(const std::string& name) {
  return "/Users?filter=" + platform::http::QueryEscape("userName eq \"" + Login(name) + "\"");
}

// The servers' handler threads and the HTTP clients' kept connections grow with the calls in
// flight, up to their limits, and are kept. A burst of more calls at once than the soak ever has
// in flight brings them to the size its load can need before the start is measured: a thread or
// descriptor that appears later is then one the programs did not give back. False when a call of
// the burst did not find its keeper.
bool WarmUp(const testsupport::Stack& stack, int calls_at_once) {
  Tally tally;  // the burst is not the soak's load
  const Scim scim{stack, tally};
  std::atomic<bool> ok = true;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < calls_at_once; ++i) {
      threads.emplace_back([&scim, &ok, i] {
        const std::string keeper = "keeper" + std::to_string(i % kKeepers);
        for (int round = 0; round < 3; ++round) {
          if (!scim.Send("warm-up", "GET", FilterPath(keeper), "", Finding(1))) ok = false;
        }
      });
    }
  }
  return ok;
}

// One caller: its users through the cycle, one step a turn, with the other requests among them.
class Caller {
 public:
  Caller(const Scim& scim, Pacer& pacer, std::vector<std::string> users)
      : scim_(scim), pacer_(pacer), users_(std::move(users)), phases_(users_.size(), kAbsent) {}

  void Run() {
    for (std::size_t turn = 0;; ++turn) {
      if (!Step(turn % users_.size())) return;
    }
  }

 private:
  enum Phase { kAbsent, kActive, kDisabled, kEnabled, kUnknown };

  // One paced call; false once stopped.
  bool Paced(const std::function<void()>& call) {
    if (!pacer_.Enter()) return false;
    call();
    pacer_.Leave();
    ++calls_;
    return true;
  }

  // The other requests of the mix, each at its turns, before the call of a user's step: false
  // once stopped.
  bool Others() {
    while (true) {
      const long long n = calls_ + 1;
      std::function<void()> other;
      if (n % kTokenEvery == kTokenEvery / 2) {
        other = [this] { scim_.RequestToken(); };
      } else if (n % kBadTokenEvery == kBadTokenEvery - 1) {
        other = [this] {
          scim_.Send("bad token", "GET", FilterPath(users_[0]), "", Is(401), kBadToken);
        };
      } else if (n % kKeeperReadEvery == kKeeperReadEvery / 2) {
        const std::string keeper = "keeper" + std::to_string(n / kKeeperReadEvery % kKeepers);
        other = [this, keeper] { scim_.Send("read", "GET", "/Users/" + Id(keeper), "", Is(200)); };
      } else {
        return true;
      }
      if (!Paced(other)) return false;
    }
  }

  // One call of a user's step, after the other requests due; false once stopped. `ok` becomes
  // false when the answer is not the expected one.
  bool Call(const std::string& kind, const std::string& method, const std::string& path,
            const std::string& body, const Check& check, bool& ok) {
    if (!Others()) return false;
    return Paced([&] { ok = scim_.Send(kind, method, path, body, check) && ok; });
  }

  // The next step of users_[index]; false once stopped.
  bool Step(std::size_t index) {
    const std::string& name = users_[index];
    const std::string by_id = "/Users/" + Id(name);
    const int form = static_cast<int>(index + cycles_);
    bool ok = true;
    switch (phases_[index]) {
      case kAbsent:
        if (!Call("filter", "GET", FilterPath(name), "", Finding(0), ok)) return false;
        if (!ok) break;
        if (!Call("create", "POST", "/Users", NewUser(name).dump(), Is(201), ok)) return false;
        if (!ok) break;
        if (!Call("read", "GET", by_id, "", Is(200), ok)) return false;
        phases_[index] = kActive;
        break;
      case kActive:
        if (!Call("patch", "PATCH", by_id, PatchActive(false, form), Is(200), ok)) return false;
        phases_[index] = kDisabled;
        break;
      case kDisabled:
        if (!Call("patch", "PATCH", by_id, PatchActive(true, form), Is(200), ok)) return false;
        phases_[index] = kEnabled;
        break;
      case kEnabled:
        if (!Call("filter", "GET", FilterPath(name), "", Finding(1), ok)) return false;
        if (!Call("delete", "DELETE", by_id, "", Is(204), ok)) return false;
        phases_[index] = kAbsent;
        ++cycles_;
        break;
      case kUnknown: {
        // After an unexpected answer (already counted): back to a user without an administrator.
        bool ignored = true;
        const Check gone = [](const testsupport::Answer& answer) {
          return answer.status == 204 || answer.status == 404;
        };
        if (!Call("delete", "DELETE", by_id, "", gone, ignored)) return false;
        phases_[index] = kAbsent;
        break;
      }
    }
    if (!ok) phases_[index] = kUnknown;
    return true;
  }

  // A token of the right shape whose signature does not verify.
  static constexpr char kBadToken[] =
      "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJzb2FrIn0.bm90LWEtc2lnbmF0dXJl";

  const Scim& scim_;
  Pacer& pacer_;
  std::vector<std::string> users_;
  std::vector<Phase> phases_;
  long long calls_ = 0;
  long long cycles_ = 0;
};

// --- The programs' use of the machine ---

struct Usage {
  long long rss_kb = -1;
  long long fds = -1;
  long long threads = -1;
};

// TCP connections of this host by socket inode: local and remote address as /proc/net/tcp writes
// them (the stack listens on 127.0.0.1).
std::map<std::string, std::pair<std::string, std::string>> TcpByInode() {
  std::map<std::string, std::pair<std::string, std::string>> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (fields) sockets[inode] = {local, remote};
  }
  return sockets;
}

// The inode of the socket that descriptor `fd` refers to; "" when it is no socket.
std::string SocketInode(const std::filesystem::path& fd) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(fd, error).string();
  if (error || !target.starts_with("socket:[") || !target.ends_with("]")) return "";
  return target.substr(8, target.size() - 9);
}

// Descriptors of a program, without its ends of the connections this bench holds open to it: the
// bench's HTTP client keeps idle connections for reuse, and how many it keeps at a moment is the
// bench's doing, not a leak of the program.
std::optional<long long> ProgramDescriptors(const std::string& proc) {
  const auto tcp = TcpByInode();
  std::set<std::pair<std::string, std::string>> bench_ends;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    const auto socket = tcp.find(SocketInode(entry->path()));
    if (socket != tcp.end()) bench_ends.insert(socket->second);
  }
  long long count = 0;
  for (std::filesystem::directory_iterator entry(proc + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto socket = tcp.find(SocketInode(entry->path()));
    if (socket != tcp.end() && bench_ends.contains({socket->second.second, socket->second.first})) {
      continue;
    }
    ++count;
  }
  if (error) return std::nullopt;
  return count;
}

std::optional<Usage> ReadUsage(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  if (!status) return std::nullopt;
  Usage usage;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "VmRSS:") fields >> usage.rss_kb;
    if (key == "Threads:") fields >> usage.threads;
  }
  const auto fds = ProgramDescriptors(proc);
  if (!fds || usage.rss_kb < 0 || usage.threads < 0) return std::nullopt;
  usage.fds = *fds;
  return usage;
}

// The least of several readings over a few seconds: what stays, without what comes and goes
// (a pass's `az` child and the pipes it reads).
std::optional<Usage> Settled(pid_t pid) {
  constexpr int kReadings = 10;
  std::optional<Usage> least;
  for (int i = 0; i < kReadings; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto usage = ReadUsage(pid);
    if (!usage) return std::nullopt;
    if (!least) {
      least = usage;
      continue;
    }
    least->rss_kb = std::min(least->rss_kb, usage->rss_kb);
    least->fds = std::min(least->fds, usage->fds);
    least->threads = std::min(least->threads, usage->threads);
  }
  return least;
}

struct Program {
  const char* name;
  pid_t pid;
  Usage start, middle, end;
};

bool SampleAll(std::vector<Program>& programs, Usage Program::*when) {
  bool read = true;
  for (Program& program : programs) {
    const auto usage = Settled(program.pid);
    if (!usage) {
      std::cerr << "cannot read /proc/" << program.pid << " (" << program.name << ")\n";
      read = false;
      continue;
    }
    program.*when = *usage;
  }
  return read;
}

// --- The reconciliation passes, followed through the connector's health report ---

class PassWatch {
 public:
  PassWatch(const testsupport::Stack& stack, const Scim& scim) : stack_(stack), scim_(scim) {}

  // Reads the last pass; when it is a new one, checks what it did and creates the ghosts'
  // administrators again.
  void Poll(Tally& tally) {
    const auto answer =
        testsupport::SignedCall(stack_.api_key(), "GET", stack_.ConnectorUrl("/api/v1/health"));
    const Json report = answer.json();
    const Json pass = report.is_object() ? report.value("last_pass", Json(nullptr)) : Json(nullptr);
    if (answer.status != 200 || !pass.is_object()) {
      if (answer.status != 200) {
        tally.Note("the connector's health answered " + std::to_string(answer.status) + " " +
                   answer.body.substr(0, 200) + answer.error);
      }
      return;
    }
    const std::string started = pass.value("started_at", "");
    if (started == last_started_) return;
    last_started_ = started;
    ++passes_;
    roles_written_ += pass.value("roles_written", 0LL);
    deleted_ += pass.value("administrators_deleted", 0LL);
    longest_ms_ = std::max(longest_ms_, pass.value("duration_ms", 0LL));
    // Warnings ask the operator to look; the verdict is the outcome's.
    if (const Json warnings = pass.value("warnings", Json::array()); warnings.is_array()) {
      warnings_ += static_cast<long long>(warnings.size());
      for (const Json& warning : warnings) {
        if (warning.is_string() && example_warning_.empty()) example_warning_ = warning;
      }
    }
    if (pass.value("outcome", "") != "ok") {
      ++failed_;
      tally.Note("a pass failed: " + pass.dump());
    }
    for (const auto& keeper : Names("keeper", kKeepers)) {
      if (stack_.control().Admin(keeper).is_null()) tally.Note("a pass deleted " + keeper);
    }
    for (const auto& ghost : Names("ghost", kGhosts)) {
      if (!stack_.control().Admin(ghost).is_null()) {
        tally.Note("a pass kept " + ghost + ", whom the application does not assign");
        continue;
      }
      scim_.Send("create", "POST", "/Users", NewUser(ghost).dump(), Is(201));
      ++ghosts_created_;
    }
  }

  void Print() const {
    std::printf(
        "reconciliation passes: %d (failed %d, longest %lld ms); roles written %lld, "
        "administrators deleted %lld; ghosts' administrators created again %lld\n",
        passes_, failed_, longest_ms_, roles_written_, deleted_, ghosts_created_);
    if (warnings_ > 0) {
      std::printf("pass warnings: %lld, e.g. \"%s\"\n", warnings_, example_warning_.c_str());
    }
  }
  int passes() const { return passes_; }

 private:
  const testsupport::Stack& stack_;
  const Scim& scim_;
  std::string last_started_;
  int passes_ = 0;
  int failed_ = 0;
  long long longest_ms_ = 0;
  long long roles_written_ = 0;
  long long deleted_ = 0;
  long long ghosts_created_ = 0;
  long long warnings_ = 0;
  std::string example_warning_;
};

// --- The command line ---

struct Options {
  int minutes = kDefaultMinutes;
  double rate = kDefaultRate;
  int callers = kDefaultCallers;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool usable = argc % 2 == 1;  // flags come with their values
  for (int i = 1; usable && i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    std::size_t used = 0;
    try {
      if (flag == "--minutes") {
        options.minutes = std::stoi(value, &used);
        usable = options.minutes > 0;
      } else if (flag == "--rate") {
        options.rate = std::stod(value, &used);
        usable = options.rate > 0 && options.rate <= kCapacity;
      } else if (flag == "--callers") {
        options.callers = std::stoi(value, &used);
        usable = options.callers > 0 && options.callers <= 64;
      } else if (flag == "--bin-dir") {
        // The programs start in folders of their own: a relative folder would not find them.
        ::setenv("VVB_BIN_DIR", std::filesystem::absolute(value).c_str(), 1);
        used = value.size();
      } else {
        usable = false;
      }
    } catch (const std::exception&) {
      usable = false;
    }
    usable = usable && used == value.size();
  }
  if (!usable) {
    std::cerr << "usage: soak_bench [--minutes " << kDefaultMinutes << "] [--rate " << kDefaultRate
              << " (SCIM calls a second, at most " << kCapacity << ")] [--callers "
              << kDefaultCallers << "] [--bin-dir BUILD_DIR]\n";
    return std::nullopt;
  }
  return options;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<long>(share * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

void PrintUsage(const std::vector<Program>& programs) {
  std::printf("\n%-16s %-30s %-20s %s\n", "program", "RSS MB (start / middle / end)",
              "descriptors (*)", "threads");
  for (const Program& p : programs) {
    char rss[64], fds[32], threads[32];
    std::snprintf(rss, sizeof rss, "%.1f / %.1f / %.1f", p.start.rss_kb / 1024.0,
                  p.middle.rss_kb / 1024.0, p.end.rss_kb / 1024.0);
    std::snprintf(fds, sizeof fds, "%lld / %lld / %lld", p.start.fds, p.middle.fds, p.end.fds);
    std::snprintf(threads, sizeof threads, "%lld / %lld / %lld", p.start.threads, p.middle.threads,
                  p.end.threads);
    std::printf("%-16s %-30s %-20s %s\n", p.name, rss, fds, threads);
  }
  std::printf("(*) without the ends of the connections the bench itself keeps open\n");
}

// The verdict on the programs' use: the reasons to fail, one line each.
std::vector<std::string> Growth(const std::vector<Program>& programs, double second_half_minutes) {
  std::vector<std::string> reasons;
  for (const Program& p : programs) {
    const std::string name = p.name;
    if (p.end.fds > p.middle.fds) {
      reasons.push_back(name + ": descriptors " + std::to_string(p.middle.fds) +
                        " at the middle, " + std::to_string(p.end.fds) + " at the end");
    }
    if (p.end.threads > p.middle.threads) {
      reasons.push_back(name + ": threads " + std::to_string(p.middle.threads) +
                        " at the middle, " + std::to_string(p.end.threads) + " at the end");
    }
    const double per_ten_minutes = (p.end.rss_kb - p.middle.rss_kb) * 10.0 / second_half_minutes;
    if (per_ten_minutes > kRssGrowthLimitKb) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "%s: RSS grew by %lld kB over the second half, %.0f kB per 10 minutes", p.name,
                    p.end.rss_kb - p.middle.rss_kb, per_ten_minutes);
      reasons.emplace_back(line);
    }
  }
  return reasons;
}

int Soak(const Options& options) {
  std::vector<std::string> pool = Names("user", options.callers * kUsersPerCaller);
  testsupport::StackOptions stack_options;
  stack_options.seed_text = Seed(pool);
  stack_options.az_fixture_text = AzureDirectory(pool);
  stack_options.connector_settings["roles_update_time_in_minutes"] = "1";
  // The health report is read for its last pass: its check of the management center, once.
  stack_options.connector_settings["health_check_seconds"] = "86400";
  testsupport::Stack stack;
  if (auto started = stack.Start(stack_options); !started) {
    std::cerr << "the stack did not start: " << started.error().message << "\n";
    return 1;
  }
  if (!stack.control().ArmFault(
          Json{{"route", "*"}, {"delay_ms", kDelayMs}, {"count", 1000000000}})) {
    std::cerr << "the simulator's delay could not be armed\n";
    return 1;
  }
  std::printf(
      "soak: %d minutes; %d callers sharing %.1f SCIM calls a second; %d ms a management-center "
      "request; a reconciliation pass every minute\n",
      options.minutes, options.callers, options.rate, kDelayMs);
  std::fflush(stdout);

  std::vector<Program> programs{{testsupport::kGatewayName, stack.gateway().pid(), {}, {}, {}},
                                {testsupport::kConnectorName, stack.connector().pid(), {}, {}, {}},
                                {testsupport::kSimulatorName, stack.simulator().pid(), {}, {}, {}}};
  if (!WarmUp(stack, 4 * options.callers)) {
    std::cerr << "the warm-up burst did not find the keepers' administrators\n";
    return 1;
  }
  if (!SampleAll(programs, &Program::start)) return 1;

  Tally tally;
  const Scim scim{stack, tally};
  Pacer pacer(options.rate);
  PassWatch passes(stack, scim);
  std::vector<std::unique_ptr<Caller>> callers;
  for (int c = 0; c < options.callers; ++c) {
    std::vector<std::string> users;
    for (int i = 0; i < kUsersPerCaller; ++i) users.push_back(pool[c * kUsersPerCaller + i]);
    callers.push_back(std::make_unique<Caller>(scim, pacer, std::move(users)));
  }

  const auto total = std::chrono::seconds(60LL * options.minutes);
  const auto started = Clock::now();
  Clock::duration held{};  // time spent measuring with the load held
  bool measured_middle = false;
  bool middle_read = false;
  {
    std::vector<std::jthread> threads;
    for (auto& caller : callers) threads.emplace_back([&caller] { caller->Run(); });
    auto next_poll = Clock::now();
    auto next_progress = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() - started - held < total) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (Clock::now() >= next_poll) {
        passes.Poll(tally);
        next_poll = Clock::now() + std::chrono::seconds(5);
      }
      if (Clock::now() >= next_progress) {
        std::printf("after %.0f minutes: %s, %d passes\n",
                    std::chrono::duration<double>(Clock::now() - started - held).count() / 60,
                    tally.Progress().c_str(), passes.passes());
        std::fflush(stdout);
        next_progress += std::chrono::minutes(1);
      }
      if (!measured_middle && Clock::now() - started - held >= total / 2) {
        measured_middle = true;
        const auto hold_started = Clock::now();
        if (!pacer.Hold(testsupport::kCallTimeLimit + std::chrono::seconds(10))) {
          tally.Note("a call was still in flight when the middle was measured");
        }
        middle_read = SampleAll(programs, &Program::middle);
        pacer.Release();
        held += Clock::now() - hold_started;
        std::printf("middle measured after %.1f minutes\n",
                    std::chrono::duration<double>(Clock::now() - started - held).count() / 60);
        std::fflush(stdout);
      }
      if (!stack.Ended().empty()) break;
    }
    if (!pacer.Hold(testsupport::kCallTimeLimit + std::chrono::seconds(10))) {
      tally.Note("a call was still in flight at the end");
    }
    pacer.Stop();
  }  // the callers end
  const double load_seconds = std::chrono::duration<double>(Clock::now() - started - held).count();
  passes.Poll(tally);
  const bool end_read = SampleAll(programs, &Program::end);
  const std::string ended = stack.Ended();

  // --- The report
  long long calls = 0;
  long long unexpected = 0;
  long long server_errors = 0;
  std::printf("\n%-10s %8s  %-34s %10s %9s %9s\n", "request", "calls", "answers (status: count)",
              "unexpected", "p50 ms", "p99 ms");
  for (const auto& [kind, figures] : tally.kinds()) {
    std::string answers;
    for (const auto& [status, count] : figures.statuses) {
      answers += (answers.empty() ? "" : ", ") +
                 (status == 0 ? std::string("none") : std::to_string(status)) + ": " +
                 std::to_string(count);
      if (status >= 500) server_errors += count;
    }
    std::printf("%-10s %8lld  %-34s %10lld %9.1f %9.1f\n", kind.c_str(), figures.calls,
                answers.c_str(), figures.unexpected, Percentile(figures.milliseconds, 0.5),
                Percentile(figures.milliseconds, 0.99));
    calls += figures.calls;
    unexpected += figures.unexpected;
  }
  const long long center_requests = stack.control().TotalRequests();
  const double per_call = calls > 0 ? static_cast<double>(center_requests) / calls : 0.0;
  std::printf(
      "SCIM calls: %lld in %.0f s of load, %.1f a second (target %.1f); management-center "
      "requests: %lld, %.2f per SCIM call, so the connector serves at most about %.0f SCIM calls "
      "a second at %d ms a request\n",
      calls, load_seconds, calls / load_seconds, options.rate, center_requests, per_call,
      per_call > 0 ? 1000 / (kDelayMs * per_call) : 0.0, kDelayMs);
  passes.Print();
  PrintUsage(programs);
  bench::PrintNginxReference();  // beside the latencies above; the verdict does not use it

  std::vector<std::string> reasons;
  if (!measured_middle || !middle_read || !end_read) {
    reasons.emplace_back("the programs could not be measured at the middle and the end");
  } else {
    reasons = Growth(programs, load_seconds / 2 / 60);
  }
  if (!ended.empty()) reasons.push_back(ended + " ended during the soak");
  if (server_errors > 0) reasons.push_back(std::to_string(server_errors) + " answers 5xx");
  if (unexpected > 0) reasons.push_back(std::to_string(unexpected) + " unexpected answers");
  if (tally.problems() > 0) {
    reasons.push_back(std::to_string(tally.problems()) +
                      " problems of passes or the health report");
  }
  if (passes.passes() == 0) reasons.emplace_back("no reconciliation pass ran");
  for (const auto& note : tally.notes()) std::printf("note: %s\n", note.c_str());
  if (reasons.empty()) {
    std::printf("\nsoak passed\n");
    return 0;
  }
  for (const auto& reason : reasons) std::printf("FAILED: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) return 2;
  return Soak(*options);
}

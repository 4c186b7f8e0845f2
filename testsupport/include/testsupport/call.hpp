#pragma once
// Small helpers of end-to-end tests, benchmarks and the stack tool: one plain HTTP exchange, a
// bounded wait for a condition, and files replaced in one step.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/json.hpp"

namespace testsupport {

using platform::json::Json;

// The outcome of one exchange.
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  platform::http::Headers headers;
  std::string error;  // why there is no answer
  bool ok() const { return status != 0; }
  Json json() const;  // the first JSON document of the body; null when there is none
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kCallTimeLimit{60};

// One HTTP exchange through platform::http::DefaultClient(); a non-empty body is sent as it is
// (name its type in `headers`). Every call ends within `time_limit`.
Answer Call(const std::string& method, const std::string& url, const std::string& body = "",
            const HeaderList& headers = {}, std::chrono::milliseconds time_limit = kCallTimeLimit);

// Polls `done` every `interval` until it holds; false when it still does not after `timeout`
// (it is asked once more at the end).
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30),
                std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// Replaces the file in one step (write beside it, then rename), so that a watcher or a reader
// never sees half of it. False when it cannot be written.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

// The whole file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testsupport

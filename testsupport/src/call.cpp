/*
 * Sends HTTP requests for tests through the platform's default client, and adds helpers for
 * polling and for whole files. Call() folds a server's reply and a failed exchange into one
 * Answer, so tests read its fields instead of unwrapping a result.
 */
#include "testsupport/call.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/http_client.hpp"

namespace testsupport {

// A body that does not decode gives JSON null, so callers can go straight to a check such as
// is_object().
Json Answer::json() const {
  auto parsed = platform::json::DecodeFirst(body);
  return parsed ? *parsed : Json(nullptr);
}

Answer Call(const std::string& method, const std::string& url, const std::string& body,
            const HeaderList& headers, std::chrono::milliseconds time_limit) {
  platform::http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  request.time_limit = time_limit;
  if (!body.empty()) request.body = body;
  const auto result = platform::http::DefaultClient().Do(request);
  Answer answer;
  if (result) {
    answer.status = result->status;
    answer.body = result->body;
    answer.headers = result->headers;
  } else {
    answer.error = result.error().message;
  }
  return answer;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(interval);
  }
  // One last check, so a condition that came true during the final sleep still counts and a zero
  // timeout still checks once.
  return done();
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    // This scope closes the stream before the rename, which then swaps in the complete text in one
    // step.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport

/*
 * Drives benchmarks from the command line: the arguments become a list of sizes, a caller's
 * measure runs once per size, and a timing of nginx closes the run as a yardstick. Bad arguments
 * end the run before anything is printed or measured. After that a failure only marks the exit
 * status, so the remaining sizes and the reference still run. The reference lives in a scratch
 * directory and a child process of its own, both gone before its result is judged.
 */
#include "stack_bench.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "testsupport/call.hpp"
#include "testsupport/child.hpp"

namespace bench {
namespace {

// "10,100": whole numbers above zero, or none.
std::optional<std::vector<int>> SizeList(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    std::size_t used = 0;
    int size = 0;
    try {
      size = std::stoi(item, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // stoi stops at the first character it can't use, so "10x" gives 10 with used at 2 of 3 and is
    // refused here. An empty item, as in "10,,20", or a number too large for int throws instead
    // and is caught above.
    if (used != item.size() || size <= 0) return std::nullopt;
    sizes.push_back(size);
  }
  if (sizes.empty()) return std::nullopt;
  return sizes;
}

std::optional<std::vector<int>> ParseSizes(int argc, char** argv, std::string_view program,
                                           const std::vector<int>& defaults) {
  std::vector<int> sizes = defaults;
  // The program name plus whole pairs makes argc odd: "--sizes 10,100" gives 3, a lone "--sizes"
  // gives 2 and is refused.
  bool usable = argc % 2 == 1;  // flags come with their values
  for (int i = 1; usable && i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      const auto parsed = SizeList(argv[i + 1]);
      usable = parsed.has_value();
      // A repeated --sizes replaces the earlier list rather than adding to it.
      if (parsed) sizes = *parsed;
    } else if (flag == "--bin-dir") {
      ::setenv("VVB_BIN_DIR", argv[i + 1], 1);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::ostringstream example;
    for (std::size_t i = 0; i < defaults.size(); ++i) example << (i ? "," : "") << defaults[i];
    std::cerr << "usage: " << program << " [--sizes " << example.str()
              << "] [--bin-dir BUILD_DIR]\n";
    return std::nullopt;
  }
  return sizes;
}

}  // namespace

int MeasureEachSize(int argc, char** argv, std::string_view program,
                    const std::vector<int>& defaults, std::string_view heading,
                    const std::function<bool(int size)>& measure) {
  const auto sizes = ParseSizes(argc, argv, program, defaults);
  if (!sizes) return 2;
  // A string_view need not end in a null byte, so the length is passed along.
  std::printf("%.*s\n", static_cast<int>(heading.size()), heading.data());
  int status = 0;
  for (int size : *sizes) {
    if (!measure(size)) status = 1;
  }
  if (!PrintNginxReference()) status = 1;
  return status;
}

std::vector<testsupport::SeedUser> NumberedUsers(int count) {
  std::vector<testsupport::SeedUser> users;
  users.reserve(count);
  for (int i = 0; i < count; ++i) {
    users.push_back({"user" + std::to_string(i), "uid-" + std::to_string(i)});
  }
  return users;
}

bool StartStack(testsupport::Stack& stack, testsupport::StackOptions options) {
  // Replaces any directory text the caller had set in its options.
  options.az_fixture_text = kEmptyAzureDirectory;
  if (auto started = stack.Start(std::move(options)); !started) {
    std::cerr << "the stack did not start: " << started.error().message << "\n";
    return false;
  }
  return true;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool PrintNginxReference() {
  constexpr int kCalls = 201;
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The process id keeps benchmarks running at the same time out of each other's directory.
  const fs::path work = fs::temp_directory_path() / ("bench-nginx-" + std::to_string(::getpid()));
  fs::create_directories(work, ignored);
  const int port = testsupport::FreePort();
  const std::string dir = work.string();
  // The temporary stream closes at the end of this statement, so the configuration is on disk
  // before nginx starts. "daemon off" keeps nginx in the foreground as the child that Kill ends
  // below.
  std::ofstream(work / "nginx.conf")
      << "daemon off; worker_processes auto; pid " << dir << "/nginx.pid; error_log " << dir
      << "/nginx.err;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << dir << "/t1; proxy_temp_path " << dir << "/t2;\n"
      << "  fastcgi_temp_path " << dir << "/t3; uwsgi_temp_path " << dir << "/t4;\n"
      << "  scgi_temp_path " << dir << "/t5;\n"
      << "  server { listen 127.0.0.1:" << port << "; location / { return 200 \"ok\\n\"; } }\n}\n";
  const char* installed = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  testsupport::ChildProcess nginx;
  const bool serving = nginx.Start({installed, "-c", dir + "/nginx.conf", "-p", dir}) &&
                       testsupport::WaitForPort(port);
  std::vector<double> times;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (int i = 0; serving && i < kCalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Stopping early leaves fewer than kCalls times, which the size check below reports as a
    // failure.
    if (testsupport::Call("GET", url).status != 200) break;
    times.push_back(MillisecondsSince(start));
  }
  nginx.Kill();
  fs::remove_all(work, ignored);
  if (times.size() != kCalls) {
    std::cerr << "the reference could not be measured: nginx (Debian package nginx-light) did not "
                 "serve on 127.0.0.1:"
              << port << "\n";
    return false;
  }
  // Only the middle element has to be in its sorted place: with 201 times that is index 100, with
  // 100 on either side.
  std::nth_element(times.begin(), times.begin() + kCalls / 2, times.end());
  std::printf(
      "reference, this run: nginx's static answer on loopback, %.2f ms a call (median of %d)\n",
      times[kCalls / 2], kCalls);
  return true;
}

}  // namespace bench

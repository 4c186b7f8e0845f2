#pragma once
// Structured logger: levels, per-entry fields, a text or JSON formatter swappable at run time.
// Text:  time=2026-12-15T10:00:00Z level=info msg="HTTP Request" RequestMethod=GET ...
// JSON:  {"RequestMethod":"GET",...,"level":"info","msg":"HTTP Request","time":"..."}
// Each entry is one whole line written in one call. Threshold: info (debug is not written).
// Plain logger: "YYYY/MM/DD HH:MM:SS message" on standard error.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::log {

// `text` as one line, escaped as the text format escapes a value (backslash, line breaks, tabs and
// other control characters; quotes stay): for lines written beside the log from outside input.
std::string EscapeLine(std::string_view text);

enum class Level { kDebug, kInfo, kWarning, kError, kFatal };
enum class Format { kText, kJson };

using Fields = std::map<std::string, std::string>;  // written in key order

class Logger;

// An entry under construction: fields first, then one of the level calls writes it.
class Entry {
 public:
  Entry(Logger& logger, Fields fields) : logger_(&logger), fields_(std::move(fields)) {}
  Entry WithField(std::string key, std::string value) const;
  Entry WithFields(const Fields& more) const;
  void Debug(std::string_view msg) const;
  void Info(std::string_view msg) const;
  void Warning(std::string_view msg) const;
  void Error(std::string_view msg) const;
  [[noreturn]] void Fatal(std::string_view msg) const;
  const Fields& fields() const { return fields_; }

 private:
  Logger* logger_;
  Fields fields_;
};

class Logger {
 public:
  using Writer = std::function<void(std::string_view line)>;  // receives one whole line with "\n"

  Logger();  // standard output, text, threshold info; time is local RFC 3339
  static Logger& Global();

  void SetFormat(Format format);
  Format format() const;
  void SetLevel(Level level);
  void SetWriter(Writer writer);  // tests capture lines here
  // Tests replace the process exit; a hook that returns is followed by the real exit, so a test
  // hook leaves by throwing.
  void SetExit(std::function<void(int)> exit_fn);
  void SetClock(std::function<std::string()> now);  // tests fix the time text
  // Called with every entry written, after it is written (a program's metrics count some
  // entries). Set it once at start, before other threads write entries; it must not log.
  using Observer = std::function<void(Level level, std::string_view msg, const Fields& fields)>;
  void SetObserver(Observer observer);

  Entry WithField(std::string key, std::string value) {
    return Entry(*this, {{std::move(key), std::move(value)}});
  }
  Entry WithFields(Fields fields) { return Entry(*this, std::move(fields)); }
  void Debug(std::string_view msg) { Entry(*this, {}).Debug(msg); }
  void Info(std::string_view msg) { Entry(*this, {}).Info(msg); }
  void Warning(std::string_view msg) { Entry(*this, {}).Warning(msg); }
  void Error(std::string_view msg) { Entry(*this, {}).Error(msg); }
  [[noreturn]] void Fatal(std::string_view msg) { Entry(*this, {}).Fatal(msg); }

  void Write(Level level, const Fields& fields, std::string_view msg);
  [[noreturn]] void Exit(int status);

  // The two renderings, exposed for tests.
  static std::string FormatText(std::string_view time, Level level, std::string_view msg,
                                const Fields& fields);
  static std::string FormatJson(std::string_view time, Level level, std::string_view msg,
                                const Fields& fields);

 private:
  mutable std::mutex mutex_;
  Format format_ = Format::kText;
  Level level_ = Level::kInfo;
  Writer writer_;
  std::function<void(int)> exit_;
  std::function<std::string()> now_;
  Observer observer_;
};

// A text logger of its own on standard error: what a platform part that was given no logger writes
// its failures to.
std::unique_ptr<Logger> NewStandardErrorLogger();

// Plain logger on standard error.
std::string PlainLine(std::string_view message);  // "YYYY/MM/DD HH:MM:SS message\n", local time
void PlainPrint(std::string_view message);
[[noreturn]] void PlainFatal(std::string_view message);  // prints, then exits with status 1

}  // namespace platform::log

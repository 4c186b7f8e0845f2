#include "platform/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/json.hpp"

namespace platform::log {
namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarning:
      return "warning";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
  }
  return "unknown";
}

// Local time as 2026-12-15T10:00:00+01:00 (Z for UTC).
std::string Rfc3339Now() {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[48];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    text[length++] = 'Z';
  } else {
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    length += std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", sign,
                            offset / 3600, offset / 60 % 60);
  }
  return std::string(text, length);
}

// The names the entry itself uses; a field of the same name is kept as "fields.<name>".
Fields WithoutClashes(const Fields& fields) {
  if (!fields.contains("time") && !fields.contains("level") && !fields.contains("msg")) {
    return fields;
  }
  Fields renamed;
  for (const auto& [key, value] : fields) {
    const bool clash = key == "time" || key == "level" || key == "msg";
    renamed[clash ? "fields." + key : key] = value;
  }
  return renamed;
}

// Values with blanks, quotes, '=' or control characters are quoted, so every entry stays one
// line that splits unambiguously into key=value pairs.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

// Backslashes and control characters as escapes (\\, \n, \r, \t, \xNN), and with `quote` the
// double quote as \", so that the text stays on one line and reads back unambiguously.
void AppendEscaped(std::string& out, std::string_view value, bool quote) {
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += quote ? "\\\"" : "\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void AppendValue(std::string& out, std::string_view value) {
  if (!NeedsQuotes(value)) {
    out += value;
    return;
  }
  out += '"';
  AppendEscaped(out, value, true);
  out += '"';
}

void WriteTo(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string EscapeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, false);
  return out;
}

Entry Entry::WithField(std::string key, std::string value) const {
  Fields fields = fields_;
  fields[std::move(key)] = std::move(value);
  return Entry(*logger_, std::move(fields));
}

Entry Entry::WithFields(const Fields& more) const {
  Fields fields = fields_;
  for (const auto& [key, value] : more) fields[key] = value;
  return Entry(*logger_, std::move(fields));
}

void Entry::Debug(std::string_view msg) const { logger_->Write(Level::kDebug, fields_, msg); }
void Entry::Info(std::string_view msg) const { logger_->Write(Level::kInfo, fields_, msg); }
void Entry::Warning(std::string_view msg) const { logger_->Write(Level::kWarning, fields_, msg); }
void Entry::Error(std::string_view msg) const { logger_->Write(Level::kError, fields_, msg); }

void Entry::Fatal(std::string_view msg) const {
  logger_->Write(Level::kFatal, fields_, msg);
  logger_->Exit(1);
}

Logger::Logger() = default;

std::unique_ptr<Logger> NewStandardErrorLogger() {
  auto logger = std::make_unique<Logger>();
  logger->SetWriter([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  return logger;
}

Logger& Logger::Global() {
  // Never destroyed: request and watcher tasks may still log while the process exits.
  static Logger* const kLogger = new Logger();
  return *kLogger;
}

void Logger::SetFormat(Format format) {
  std::lock_guard lock(mutex_);
  format_ = format;
}

Format Logger::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

void Logger::SetLevel(Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

void Logger::SetWriter(Writer writer) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
}

void Logger::SetExit(std::function<void(int)> exit_fn) {
  std::lock_guard lock(mutex_);
  exit_ = std::move(exit_fn);
}

void Logger::SetClock(std::function<std::string()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

void Logger::Write(Level level, const Fields& fields, std::string_view msg) {
  {
    // One lock around formatting and writing: lines never interleave and a formatter swap
    // takes effect between two entries.
    std::lock_guard lock(mutex_);
    if (level < level_) return;
    const std::string time = now_ ? now_() : Rfc3339Now();
    const std::string line = format_ == Format::kJson ? FormatJson(time, level, msg, fields)
                                                      : FormatText(time, level, msg, fields);
    try {
      if (writer_) {
        writer_(line);
      } else {
        WriteTo(stdout, line);
      }
    } catch (...) {
      // A failing sink must not take the caller down; the entry is lost.
    }
  }
  if (observer_) observer_(level, msg, fields);
}

void Logger::SetObserver(Observer observer) { observer_ = std::move(observer); }

void Logger::Exit(int status) {
  std::function<void(int)> exit_fn;
  {
    std::lock_guard lock(mutex_);
    exit_fn = exit_;
  }
  if (exit_fn) exit_fn(status);  // a test hook leaves by throwing; if it returns we still exit
  std::fflush(nullptr);
  // _Exit, not exit: other tasks are still running and must not see globals destroyed under them.
  std::_Exit(status);
}

std::string Logger::FormatText(std::string_view time, Level level, std::string_view msg,
                               const Fields& fields) {
  std::string line = "time=";
  AppendValue(line, time);
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  AppendValue(line, msg);
  for (const auto& [key, value] : WithoutClashes(fields)) {
    line += ' ';
    line += key;
    line += '=';
    AppendValue(line, value);
  }
  line += '\n';
  return line;
}

std::string Logger::FormatJson(std::string_view time, Level level, std::string_view msg,
                               const Fields& fields) {
  Fields all = WithoutClashes(fields);
  all["level"] = LevelName(level);
  all["msg"] = msg;
  all["time"] = time;
  json::Json object = json::Json::object();
  for (auto& [key, value] : all) object[key] = std::move(value);  // byte order of the keys
  return json::Encode(object);
}

std::string PlainLine(std::string_view message) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, length);
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

void PlainPrint(std::string_view message) { WriteTo(stderr, PlainLine(message)); }

void PlainFatal(std::string_view message) {
  PlainPrint(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace platform::log

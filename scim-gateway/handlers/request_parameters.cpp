#include "handlers/request_parameters.hpp"

#include <cctype>
#include <charconv>
#include <utility>

#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "scim/resources.hpp"

namespace gateway::handlers {
namespace {

platform::Result<long long> ParseDecimal(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars accepts a leading '-' only; "+-1" and "" stay errors.
  if (digits.empty() || (digits.size() != text.size() && digits.front() == '-')) {
    ec = std::errc::invalid_argument;
  }
  if (ec == std::errc::result_out_of_range) {
    return platform::Fail("parsing \"" + text + "\": value out of range",
                          platform::ErrorKind::kInvalid);
  }
  if (ec != std::errc() || ptr != end) {
    return platform::Fail("parsing \"" + text + "\": invalid syntax",
                          platform::ErrorKind::kInvalid);
  }
  return value;
}

platform::Result<> ReadParameter(const platform::http::Query& query, const std::string& name,
                                 long long& out) {
  auto found = query.find(name);
  if (found == query.end() || found->second.empty()) return {};
  auto value = ParseDecimal(found->second.front());
  if (!value) {
    return std::unexpected(
        platform::Wrap("Failed in reading " + name + " arg from request.args", value.error()));
  }
  out = *value;
  return {};
}

}  // namespace

platform::Result<CountAndStartIndex> GetCountAndStartIndex(const platform::http::Query& query) {
  CountAndStartIndex result;
  if (auto read = ReadParameter(query, "count", result.count); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = ReadParameter(query, "startIndex", result.start_index); !read) {
    return std::unexpected(read.error());
  }
  return result;
}

std::string PathId(const platform::http::Request& request) {
  auto found = request.vars.find("id");
  return found == request.vars.end() ? "" : found->second;
}

std::optional<std::string> FilterValue(std::string_view filter, bool whole) {
  // Hand-written rather than std::regex: libstdc++'s matcher recurses once per character and a
  // long query could exhaust the stack.
  auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  constexpr std::string_view kOperator = " eq \"";

  // Matches the form at the end of the word run [begin, run_end); gives the quoted value and the
  // position after the closing quote.
  auto match_at = [&](std::size_t run_end) -> std::optional<std::pair<std::string, std::size_t>> {
    if (filter.substr(run_end, kOperator.size()) != kOperator) return std::nullopt;
    const std::size_t value_begin = run_end + kOperator.size();
    const std::size_t close = filter.find('"', value_begin);
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(filter.substr(value_begin, close - value_begin)), close + 1};
  };

  if (whole) {
    std::size_t begin = 0;
    while (begin < filter.size() && is_blank(filter[begin])) ++begin;
    std::size_t run_end = begin;
    while (run_end < filter.size() && is_word(filter[run_end])) ++run_end;
    if (run_end == begin) return std::nullopt;
    auto match = match_at(run_end);
    if (!match) return std::nullopt;
    for (std::size_t rest = match->second; rest < filter.size(); ++rest) {
      if (!is_blank(filter[rest])) return std::nullopt;
    }
    return std::move(match->first);
  }

  // The leftmost match: every start inside one word run ends at the same place, so trying each
  // run once is enough.
  std::size_t position = 0;
  while (position < filter.size()) {
    if (!is_word(filter[position])) {
      ++position;
      continue;
    }
    std::size_t run_end = position;
    while (run_end < filter.size() && is_word(filter[run_end])) ++run_end;
    if (auto match = match_at(run_end)) return std::move(match->first);
    position = run_end;
  }
  return std::nullopt;
}

}  // namespace gateway::handlers

namespace gateway::handlers {

std::optional<std::string> UserNameFilterValue(std::string_view filter) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t at = 0;
  auto skip_blanks = [&] {
    const std::size_t start = at;
    while (at < filter.size() && is_blank(filter[at])) ++at;
    return at > start;
  };
  // The next run of characters up to a blank or a quote.
  auto word = [&] {
    const std::size_t start = at;
    while (at < filter.size() && !is_blank(filter[at]) && filter[at] != '"') ++at;
    return filter.substr(start, at - start);
  };

  skip_blanks();
  std::string_view attribute = word();
  // "urn:ietf:params:scim:schemas:core:2.0:User:userName" names the same attribute.
  const std::string qualifier = std::string(scim::kUserSchema) + ":";
  if (attribute.size() > qualifier.size() &&
      platform::EqualsIgnoreCase(attribute.substr(0, qualifier.size()), qualifier)) {
    attribute.remove_prefix(qualifier.size());
  }
  if (!platform::EqualsIgnoreCase(attribute, "userName") || !skip_blanks()) return std::nullopt;
  if (!platform::EqualsIgnoreCase(word(), "eq") || !skip_blanks()) return std::nullopt;

  // The value: a JSON string, up to the first quote that no backslash escapes.
  if (at >= filter.size() || filter[at] != '"') return std::nullopt;
  const std::size_t open = at++;
  while (at < filter.size() && filter[at] != '"') at += filter[at] == '\\' ? 2 : 1;
  if (at >= filter.size()) return std::nullopt;
  const std::string_view literal = filter.substr(open, ++at - open);
  skip_blanks();
  if (at != filter.size()) return std::nullopt;  // "and", "or" or anything else after it
  auto value = platform::json::DecodeFirst(literal);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace gateway::handlers

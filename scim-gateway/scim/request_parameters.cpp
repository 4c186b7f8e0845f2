/*
 * Extracts what a request's URL carries for the SCIM routes: the paging numbers, the id in the
 * path and the quoted value of an "eq" filter. Malformed numbers come back as errors, while a
 * missing id or an unmatched filter gives an empty result. No range is checked, so zero and
 * negative numbers reach the caller.
 */
#include "scim/request_parameters.hpp"

#include <cctype>
#include <charconv>
#include <utility>

namespace gateway::scim {
namespace {

// Accepts one optional sign and then digits up to the end of the text: "+10" gives 10 and "-5"
// gives -5, while "12a" stops at the "a", leaves `ptr` short of `end` and is a syntax error.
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

// An absent parameter leaves `out` at the default the caller put there. Of a repeated one only the
// first value counts: "count=5&count=9" reads 5.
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
  // "count" is read first, so when both parameters are malformed the error names "count".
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

// With `whole`, the filter must consist of the one comparison, blanks around it aside; otherwise
// the first comparison found anywhere in it counts. The attribute's name is not compared with
// anything: both `userName eq "ann"` and `id eq "ann"` give ann. An empty pair of quotes gives an
// empty string, which differs from no match.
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
    // `run_end` may equal the filter's size; substr then gives an empty view, which does not
    // match, instead of throwing.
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
    // Resumes at the character that ended the run. In `name.givenName eq "Ann"` the run "name"
    // fails at the dot, the dot is skipped, and the run "givenName" matches.
    position = run_end;
  }
  return std::nullopt;
}

}  // namespace gateway::scim

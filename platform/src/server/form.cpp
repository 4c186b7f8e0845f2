#include "platform/form.hpp"

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/strings.hpp"

namespace platform::http {
namespace {

constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";
// RFC 2046 allows a boundary of 1 to 70 characters.
constexpr std::size_t kMaxBoundaryLength = 70;
// Fields (values) one body may carry. Each costs a few dozen bytes more than its text, so without
// a limit a body of empty fields ("a&a&a...") would take many times its own size in memory.
constexpr std::size_t kMaxFormValues = 1000;

// The number of non-empty "&"-separated pairs, counted without decoding anything.
std::size_t CountPairs(std::string_view body) {
  std::size_t pairs = 0;
  std::size_t start = 0;
  for (std::size_t amp = body.find('&'); amp != std::string_view::npos;
       start = amp + 1, amp = body.find('&', start)) {
    if (amp > start) ++pairs;
  }
  if (start < body.size()) ++pairs;
  return pairs;
}

// "type/subtype; key=value; key="quoted value"" as a lower-case type and lower-case parameter
// names. Parameters that do not parse are passed over.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};

MediaType ParseMediaType(std::string_view value) {
  MediaType media;
  const std::size_t semicolon = value.find(';');
  media.type = ToLower(Trim(value.substr(0, semicolon), kHttpBlanks));
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  while (!rest.empty()) {
    rest = Trim(rest, kHttpBlanks);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string name = ToLower(Trim(rest.substr(0, eq), kHttpBlanks));
    rest = Trim(rest.substr(eq + 1), kHttpBlanks);
    std::string param_value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;  // quoted-pair
        param_value += rest[i];
      }
      rest.remove_prefix(std::min(i + 1, rest.size()));
      const std::size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      const std::size_t next = rest.find(';');
      param_value = Trim(rest.substr(0, next), kHttpBlanks);
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    if (!name.empty()) media.params.emplace(std::move(name), std::move(param_value));
  }
  return media;
}

// One boundary line found in a multipart body.
struct BoundaryLine {
  std::size_t content_end;  // where the content before it ends (its leading line break excluded)
  std::size_t next;         // first byte after the boundary line
  bool closing;             // "--boundary--"
};

// Finds the next boundary line at or after `from`. A boundary line starts a line (or sits right at
// `from`), is "--" + boundary, and ends with "--" (the closing one) or optional blanks and a line
// break. Both CRLF and bare LF line ends are accepted, as lenient clients send either.
// Only line starts are compared, and a comparison stops at the first byte that differs, which is
// at the latest the line's end: the search reads each byte of the body a bounded number of times,
// whatever the boundary.
std::optional<BoundaryLine> FindBoundary(std::string_view body, std::string_view delimiter,
                                         std::size_t from) {
  for (std::size_t at = from; at < body.size();) {
    if (body.compare(at, delimiter.size(), delimiter) == 0) {
      std::size_t content_end = at;
      if (at > from) {
        content_end = at - 1;
        if (content_end > from && body[content_end - 1] == '\r') --content_end;
      }
      std::size_t i = at + delimiter.size();
      if (body.substr(i, 2) == "--") return BoundaryLine{content_end, body.size(), true};
      while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
      if (body.substr(i, 2) == "\r\n") return BoundaryLine{content_end, i + 2, false};
      if (body.substr(i, 1) == "\n") return BoundaryLine{content_end, i + 1, false};
    }
    const std::size_t line_end = body.find('\n', at);
    if (line_end == std::string_view::npos) break;
    at = line_end + 1;
  }
  return std::nullopt;
}

// Reads the part's header block starting at `pos`; returns its Content-Disposition value (empty
// when absent) and moves `pos` past the blank line that ends the block.
Result<std::string> ReadPartHeaders(std::string_view body, std::size_t& pos) {
  std::string disposition;
  std::string* last_value = nullptr;  // for folded continuation lines
  std::string other;
  for (;;) {
    const std::size_t eol = body.find('\n', pos);
    if (eol == std::string_view::npos) return Fail("multipart: unexpected EOF in part headers");
    std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return disposition;
    if (line.front() == ' ' || line.front() == '\t') {
      if (last_value == nullptr) return Fail("multipart: malformed MIME header line");
      *last_value += ' ';
      *last_value += Trim(line, kHttpBlanks);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("multipart: malformed MIME header line");
    }
    const std::string_view name = Trim(line.substr(0, colon), kHttpBlanks);
    const std::string_view value = Trim(line.substr(colon + 1), kHttpBlanks);
    if (EqualsIgnoreCase(name, "Content-Disposition") && disposition.empty()) {
      disposition = value;
      last_value = &disposition;
    } else {
      other = value;
      last_value = &other;
    }
  }
}

Result<void> ParseMultipart(std::string_view body, std::string_view boundary, Form& form) {
  const std::string delimiter = "--" + std::string(boundary);
  auto line = FindBoundary(body, delimiter, 0);  // anything before it is preamble
  if (!line) return Fail("multipart: NextPart: EOF");
  std::size_t parts = 0;
  while (!line->closing) {
    if (++parts > kMaxFormValues) {
      return Fail("multipart: more than " + std::to_string(kMaxFormValues) + " parts");
    }
    std::size_t pos = line->next;
    auto disposition = ReadPartHeaders(body, pos);
    if (!disposition) return std::unexpected(disposition.error());
    line = FindBoundary(body, delimiter, pos);
    if (!line) return Fail("multipart: unexpected EOF in part body");
    const std::string_view content = body.substr(pos, line->content_end - pos);

    // Only named form-data parts that are not file uploads are form fields.
    const MediaType parsed = ParseMediaType(*disposition);
    if (parsed.type != "form-data" || parsed.params.contains("filename")) continue;
    const auto name = parsed.params.find("name");
    if (name == parsed.params.end() || name->second.empty()) continue;
    form.fields[name->second].emplace_back(content);
  }
  return {};
}

}  // namespace

std::optional<std::string> Form::Value(const std::string& name) const {
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

Result<Form> ParseForm(const Request& request) {
  Form form;
  if (const auto content_type = request.Header("Content-Type")) {
    const MediaType media = ParseMediaType(*content_type);
    if (media.type == kUrlEncoded) {
      if (CountPairs(request.body) > kMaxFormValues) {
        return Fail("form: more than " + std::to_string(kMaxFormValues) + " fields");
      }
      form.fields = ParseQuery(request.body);
    } else if (media.type == kMultipart) {
      const auto boundary = media.params.find("boundary");
      if (boundary == media.params.end() || boundary->second.empty()) {
        return Fail("no multipart boundary param in Content-Type");
      }
      if (boundary->second.size() > kMaxBoundaryLength) {
        return Fail("multipart: boundary longer than " + std::to_string(kMaxBoundaryLength) +
                    " characters");
      }
      if (auto parsed = ParseMultipart(request.body, boundary->second, form); !parsed) {
        return std::unexpected(parsed.error());
      }
    }
  }
  // Requests built by hand may carry only the raw query.
  const Query parsed_query = request.query.empty() ? ParseQuery(request.raw_query) : Query();
  const Query& query = request.query.empty() ? parsed_query : request.query;
  for (const auto& [name, values] : query) {
    auto& field = form.fields[name];
    field.insert(field.end(), values.begin(), values.end());
  }
  return form;
}

}  // namespace platform::http

#include "platform/http.hpp"

#include <string_view>

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Appends "%XX" with upper-case hex digits, the form every URL producer agrees on.
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::optional<std::string> StrictPercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> FirstHeader(const Headers& headers, std::string_view name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  const auto [first, last] = headers.equal_range(name);
  headers.erase(first, last);
  headers.emplace(std::string(name), std::move(value));
}

void WriteJson(Response& response, int status, const json::Json& body, JsonType type) {
  response.status = status;
  if (type == JsonType::kDeclared) SetHeader(response.headers, "Content-Type", "application/json");
  response.body = json::Encode(body);
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  const auto it = query.find(std::string(name));
  if (it == query.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::string PercentDecode(std::string_view text, bool plus_as_space) {
  // Lenient form: a malformed escape stays as it was written.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus_as_space) ? ' ' : c;
  }
  return out;
}

namespace {

// One "key=value" pair of a raw query, as written.
struct RawPair {
  std::string_view key;
  std::string_view value;
  bool has_semicolon = false;
};

// Calls `visit` for every non-empty pair of `raw_query`, in order.
template <class Visit>
void ForEachRawPair(std::string_view raw_query, Visit&& visit) {
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    visit(RawPair{pair.substr(0, eq),
                  eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                  pair.find(';') != std::string_view::npos});
  }
}

}  // namespace

Query ParseQuery(std::string_view raw_query) {
  Query query;
  ForEachRawPair(raw_query, [&query](const RawPair& pair) {
    // A ';' separator is ambiguous between servers and proxies, so such pairs are dropped, and so
    // are pairs whose escapes do not decode.
    if (pair.has_semicolon) return;
    auto key = StrictPercentDecode(pair.key, true);
    auto value = StrictPercentDecode(pair.value, true);
    if (!key || !value) return;
    query[std::move(*key)].push_back(std::move(*value));
  });
  return query;
}

bool HasUnreadableQueryValue(std::string_view raw_query, std::string_view name) {
  bool found = false;
  ForEachRawPair(raw_query, [&](const RawPair& pair) {
    // A key that does not decode names nothing that could be compared.
    auto key = StrictPercentDecode(pair.key, true);
    if (!key || *key != name) return;
    if (pair.has_semicolon || !StrictPercentDecode(pair.value, true)) found = true;
  });
  return found;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (const unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) {
  // Within one segment the sub-delimiters that carry no segment meaning stay readable; '/', ';',
  // ',' and '?' would change the path's structure and are escaped.
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (const unsigned char c : text) {
    const bool keep =
        IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace platform::http

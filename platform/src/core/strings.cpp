/*
 * Changes case, compares, trims and joins text for the rest of the platform. Case is folded one
 * byte at a time with the C library's functions, so multi-byte UTF-8 letters are not folded as
 * letters. The trimming functions return views into the caller's text, which must outlive them.
 */
#include "platform/strings.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

std::string ToLower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char above 0x7f can be.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view Trim(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  // Nothing but trimmed characters: the result is an empty view at the end of text.
  if (first == std::string_view::npos) return text.substr(text.size());
  // For "  ab " and blanks, first is 2 and the last kept index is 3, so the length is 3 - 2 + 1 =
  // 2.
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view TrimLeft(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

namespace {

template <class Word>
std::string JoinWords(std::span<const Word> words, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += separator;
    text += words[i];
  }
  return text;
}

}  // namespace

std::string Join(std::span<const std::string> words, std::string_view separator) {
  return JoinWords(words, separator);
}

std::string Join(std::span<const std::string_view> words, std::string_view separator) {
  return JoinWords(words, separator);
}

// Folds like EqualsIgnoreCase, so an ordered container using this treats "Port" and "port" as one
// key.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::ranges::lexicographical_compare(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

}  // namespace platform

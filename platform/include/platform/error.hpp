#pragma once
// Errors are values: every operation that can fail returns Result<T>.
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct Error {
  std::string message;
};

// "outer: inner", the wrapping rule of every error message in the system.
inline Error Wrap(std::string_view outer, const Error& inner) {
  return Error{std::string(outer) + ": " + inner.message};
}

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace platform

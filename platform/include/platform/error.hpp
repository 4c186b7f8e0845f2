#pragma once
// Errors are values: every operation that can fail returns Result<T>, and an Error carries what a
// caller needs to decide: the message for people, the kind for code, and the HTTP status a remote
// answered with. An error that passes through a layer keeps its cause: Wrap puts the layer's
// words in front and keeps kind and status.
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// What went wrong, as far as a caller must tell failures apart.
enum class ErrorKind {
  kFailed,       // nothing more specific is known
  kInvalid,      // the input was refused before anything was sent or changed
  kUnavailable,  // a remote did not answer, or its answer could not be read: nothing is known
  kRefused,      // a remote answered and refused
  kSession,      // logging in to or out of a remote failed
  kNotFound,     // a complete read found nothing
  kConflict,     // the request names something that exists more than once, or already exists
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kFailed;
  int status = 0;  // the HTTP status of the remote's answer behind the error; 0 when none
};

// "outer: inner", the wrapping rule of every error message in the system.
inline Error Wrap(std::string_view outer, const Error& inner) {
  return Error{std::string(outer) + ": " + inner.message, inner.kind, inner.status};
}

// The same error as another kind (a lower layer's "not found" that means "refused" here).
inline Error WithKind(Error error, ErrorKind kind) {
  error.kind = kind;
  return error;
}

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kFailed,
                                   int status = 0) {
  return std::unexpected(Error{std::move(message), kind, status});
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace platform

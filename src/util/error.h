#pragma once
// Failure is a value: fallible functions return Result<T>, whose error holds
// the whole message chain ("parsing YAML: line 3: ...") ready to print.

#include <expected>
#include <string>
#include <string_view>

namespace util {

struct Error {
  std::string Message;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation with nothing to return but success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "prefix: cause", the one way errors gain context on the way up.
inline Error Wrap(std::string_view prefix, const Error& cause) {
  std::string m(prefix);
  m += ": ";
  m += cause.Message;
  return Error{std::move(m)};
}

inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause) {
  return std::unexpected(Wrap(prefix, cause));
}

}  // namespace util

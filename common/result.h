// Errors as values: every fallible operation returns a Result<T> or a Status
// that its caller carries up to the handler, which turns it into an answer.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// What went wrong, for callers that must tell failures apart ("is it a
// cancellation?"); never decide on the text.
enum class ErrorKind {
  kInternal,
  kInvalidArgument,  // the caller's input is not acceptable
  kNotFound,         // a file, record or route that does not exist
  kFileSystem,       // a local file or folder operation failed
  kTransport,        // a network peer could not be reached or read
  kRepository,       // a remote peer answered with a failure status
  kCancelled,        // the operation's stop token was triggered
  kTimeout,
};

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // The text as a user or log sees it.
  const std::string& message() const { return message_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // The status code a remote peer answered with (kRepository), 0 when none.
  int code() const { return code_; }
  Error withCode(int code) const {
    Error e = *this;
    e.code_ = code;
    return e;
  }

  // The same kind (and code) with a prefix, as in "open chats.json: <cause>".
  Error wrap(std::string_view prefix) const {
    Error e(kind_, std::string(prefix) + message_);
    e.code_ = code_;
    return e;
  }

 private:
  ErrorKind kind_;
  std::string message_;
  int code_ = 0;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that gives nothing back but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

inline Status Ok() { return {}; }

// One helper per kind, so a call site names what happened and writes its text once.
inline Error Internal(std::string message) { return {ErrorKind::kInternal, std::move(message)}; }
inline Error InvalidArgument(std::string message) {
  return {ErrorKind::kInvalidArgument, std::move(message)};
}
inline Error NotFound(std::string message) { return {ErrorKind::kNotFound, std::move(message)}; }
inline Error FileSystem(std::string message) {
  return {ErrorKind::kFileSystem, std::move(message)};
}
inline Error Transport(std::string message) { return {ErrorKind::kTransport, std::move(message)}; }
inline Error Repository(std::string message) {
  return {ErrorKind::kRepository, std::move(message)};
}
inline Error Timeout(std::string message) { return {ErrorKind::kTimeout, std::move(message)}; }
// A stop token was triggered; the text is what callers of the engine and downloads see.
inline Error Cancelled() { return {ErrorKind::kCancelled, "context canceled"}; }

}  // namespace common

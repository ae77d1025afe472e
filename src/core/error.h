#pragma once
// Errors are values. An Error carries its full text, an optional wrapped cause
// (kept reachable, like Go's %w chains), an optional Connect code for service
// calls, an optional errno for file and system failures, an optional kind of
// transport failure, and, for a remote command that ended with a non-zero
// status, that status (ExitCodeError). Only the entry point prints an error
// and chooses the exit status.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kelvo {

// Connect protocol codes, numbered as the protocol numbers them.
enum class Code : int {
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// What kind of failure an error is, for the callers that must tell failures
// apart: the HTTP client's own limit from the caller's deadline, a terminal
// connection that ended normally from one that broke, a reply of the wrong
// shape from one that is no JSON at all. Set where the failure happens, so
// that nothing is ever read back from an error's text.
enum class ErrorKind {
  Timeout,            // a transport's own time limit ran out (never the caller's context)
  ConnectionRefused,  // nothing accepted the connection
  ConnectionReset,    // the peer reset the connection
  ConnectionClosed,   // our own side had already closed the connection
  EndOfStream,        // the input or the connection ended ("EOF", "unexpected EOF")
  Tls,                // the TLS handshake or the certificate check failed
  WebSocketClose,     // the peer closed the WebSocket; Error::closeCode() tells how
  JsonTypeMismatch,   // a JSON value of the wrong type for its field
  Suggestions,        // a usage error followed by suggestions on lines of their own
};

// The protocol's lower-case name of a code ("not_found"); "code_N" otherwise.
std::string codeName(Code code);
// Parses a lower-case code name; nullopt for an unknown name.
std::optional<Code> codeFromName(std::string_view name);

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A plain error with the given text.
  static Error make(std::string text) { return Error(std::move(text)); }
  template <typename... A>
  static Error format(fmt::format_string<A...> f, A&&... a) {
    return Error(fmt::format(f, std::forward<A>(a)...));
  }
  // "<prefix>: <cause text>", with the cause kept reachable.
  static Error wrap(std::string prefix, Error cause);
  // A service-call error: "<code>: <message>", or the code name alone.
  static Error connect(Code code, std::string message);
  // An error that reads exactly `text` yet carries `code`, for failures that
  // Go reports in plain words but callers still tell apart by code (a
  // context's end: "context canceled" is a Canceled error).
  static Error withCode(Code code, std::string text);
  // A file or system failure: "<prefix>: <strerror>", remembering errno.
  static Error fromErrno(std::string prefix, int err);
  // The remote command's exit status: "exit status N".
  static Error exitCode(int code);

  // This error, marked as a failure of `kind`.
  [[nodiscard]] Error withKind(ErrorKind kind) &&;
  // This error, marked as the peer's WebSocket close with status `code`.
  [[nodiscard]] Error withCloseCode(int code) &&;

  const std::string& text() const { return text_; }
  const std::string& what() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // The first Connect code found along the chain, this error first.
  std::optional<Code> code() const;
  // The message of the Connect error in the chain (without the code name).
  std::optional<std::string> connectMessage() const;
  // The errno of the first system failure along the chain.
  std::optional<int> sysErrno() const;
  bool isNotFound() const;  // ENOENT anywhere in the chain
  // The exit status of an ExitCodeError anywhere in the chain.
  std::optional<int> exitStatus() const;
  // Whether this error or one along its chain is a failure of `kind`.
  bool is(ErrorKind kind) const;
  // The status of the first WebSocket close along the chain.
  std::optional<int> closeCode() const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::optional<Code> code_;
  std::optional<std::string> connect_message_;
  std::optional<int> errno_;
  std::optional<int> exit_code_;
  std::optional<ErrorKind> kind_;
  int close_code_ = 0;
};

// A system's message in Go's spelling: the first letter in lower case unless
// the first word is an acronym ("Connection refused" reads "connection
// refused", "TLS alert" stays).
std::string goSystemMessage(std::string text);

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
template <typename... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... a) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<A>(a)...)));
}

}  // namespace kelvo

// TRY(auto x, expr): evaluates a Result; on error returns it from the
// enclosing function, otherwise binds the value. TRY_VOID(expr) for Result<void>.
#define KELVO_CONCAT_(a, b) a##b
#define KELVO_CONCAT(a, b) KELVO_CONCAT_(a, b)
#define TRY_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);               \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define TRY(decl, expr) TRY_IMPL_(KELVO_CONCAT(try_tmp_, __LINE__), decl, expr)
#define TRY_VOID(expr)                                                       \
  do {                                                                       \
    auto try_void_tmp_ = (expr);                                             \
    if (!try_void_tmp_) return std::unexpected(std::move(try_void_tmp_).error()); \
  } while (0)

/*
 * Builds errors and answers questions about them by walking the cause chain. Each factory fills
 * the text and the fields that mark its sort of failure, while wrap sets just a text and a cause.
 * The lookups therefore start at the outermost error and follow cause_ until one has the field
 * they want, so an outer value hides a deeper one. Causes are shared and const, so copies of an
 * error share one chain.
 */
#include "core/error.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace kelvo {
namespace {

// Kept in the order of Code, which starts at 1: entry n - 1 names code n, so NotFound (5) is entry
// 4.
constexpr std::array<std::string_view, 16> kCodeNames = {
    "canceled",          "unknown",        "invalid_argument",  "deadline_exceeded",
    "not_found",         "already_exists", "permission_denied", "resource_exhausted",
    "failed_precondition", "aborted",      "out_of_range",      "unimplemented",
    "internal",          "unavailable",    "data_loss",         "unauthenticated",
};

}  // namespace

std::string codeName(Code code) {
  int n = static_cast<int>(code);
  if (n >= 1 && n <= 16) return std::string(kCodeNames[n - 1]);
  return fmt::format("code_{}", n);
}

std::optional<Code> codeFromName(std::string_view name) {
  for (size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i] == name) return static_cast<Code>(i + 1);
  }
  return std::nullopt;
}

Error Error::wrap(std::string prefix, Error cause) {
  Error e(prefix + ": " + cause.text_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::connect(Code code, std::string message) {
  Error e(message.empty() ? codeName(code) : codeName(code) + ": " + message);
  e.code_ = code;
  e.connect_message_ = std::move(message);
  return e;
}

Error Error::withCode(Code code, std::string text) {
  // Copied here, because the same text is moved into connect_message_ below.
  Error e(text);
  e.code_ = code;
  e.connect_message_ = std::move(text);
  return e;
}

std::string goSystemMessage(std::string text) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The size test guards text[1]; a one-letter "A" still becomes "a".
  if (!text.empty() && upper(text[0]) && !(text.size() > 1 && upper(text[1])))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error Error::fromErrno(std::string prefix, int err) {
  // Go spells system errors in lower case ("open /p: permission denied").
  std::string text = goSystemMessage(std::strerror(err));
  Error e(prefix.empty() ? text : prefix + ": " + text);
  e.errno_ = err;
  return e;
}

Error Error::exitCode(int code) {
  Error e(fmt::format("exit status {}", code));
  e.exit_code_ = code;
  return e;
}

Error Error::withKind(ErrorKind kind) && {
  kind_ = kind;
  return std::move(*this);
}

Error Error::withCloseCode(int code) && {
  // The kind is set too, since closeCode() searches by kind, not by a non-zero status.
  kind_ = ErrorKind::WebSocketClose;
  close_code_ = code;
  return std::move(*this);
}

std::optional<Code> Error::code() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->code_) return e->code_;
  return std::nullopt;
}

std::optional<std::string> Error::connectMessage() const {
  // Tests code_ rather than the message, so the message belongs to the same error that code()
  // reports.
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->code_) return e->connect_message_;
  return std::nullopt;
}

std::optional<int> Error::sysErrno() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->errno_) return e->errno_;
  return std::nullopt;
}

// A chain without an errno gives nullopt, which compares unequal to ENOENT.
bool Error::isNotFound() const { return sysErrno() == ENOENT; }

std::optional<int> Error::exitStatus() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->exit_code_) return e->exit_code_;
  return std::nullopt;
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == kind) return true;
  return false;
}

std::optional<int> Error::closeCode() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::WebSocketClose) return e->close_code_;
  return std::nullopt;
}

}  // namespace kelvo

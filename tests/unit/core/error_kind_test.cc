// Failures are told apart by the kind set where they happen, along the whole
// wrap chain, and never by what their text happens to say.

#include "core/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace kelvo {
namespace {

constexpr ErrorKind kAllKinds[] = {
    ErrorKind::Timeout,     ErrorKind::ConnectionRefused, ErrorKind::ConnectionReset, ErrorKind::ConnectionClosed,
    ErrorKind::EndOfStream, ErrorKind::Tls,               ErrorKind::WebSocketClose,  ErrorKind::JsonTypeMismatch,
};

TEST(ErrorKind, IsFoundAlongTheChainAndNeverInTheText) {
  const Error eof = Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream);
  struct Case {
    Error err;
    std::set<ErrorKind> kinds;
    std::optional<int> closeCode;
    std::string why;
  };
  const Case cases[] = {
      {Error::make("EOF"), {}, std::nullopt, "a plain error has no kind, whatever it says"},
      {Error::make("websocket: close 1000 (normal)"), {}, std::nullopt, "a close code is not read off the text"},
      {Error::connect(Code::DeadlineExceeded, "Post \"u\": context deadline exceeded (Client.Timeout exceeded)"),
       {},
       std::nullopt,
       "a Connect code is not a kind"},
      {Error::wrap("read stdin", eof), {ErrorKind::EndOfStream}, std::nullopt, "a cause's kind shows through a wrap"},
      {Error::wrap("Get \"u\"", Error::make("Connection refused").withKind(ErrorKind::ConnectionRefused)),
       {ErrorKind::ConnectionRefused},
       std::nullopt,
       "a refused connection named by the request"},
      {Error::wrap("websocket: close 1006 (abnormal closure)", eof).withCloseCode(1006),
       {ErrorKind::WebSocketClose, ErrorKind::EndOfStream},
       1006,
       "a dropped connection: a close around the end of stream"},
      {Error::wrap("session", Error::make("websocket: close 1001 (going away)").withCloseCode(1001)),
       {ErrorKind::WebSocketClose},
       1001,
       "the close code of a wrapped close"},
      {Error::wrap("outer", Error::wrap("inner", Error::make("x").withKind(ErrorKind::Tls))).withKind(ErrorKind::Timeout),
       {ErrorKind::Timeout, ErrorKind::Tls},
       std::nullopt,
       "kinds at two depths"},
  };
  for (const auto& c : cases) {
    for (ErrorKind k : kAllKinds)
      EXPECT_EQ(c.err.is(k), c.kinds.contains(k)) << c.why << " (kind " << static_cast<int>(k) << ")";
    EXPECT_EQ(c.err.closeCode(), c.closeCode) << c.why;
  }
}

TEST(ErrorKind, MarkingKeepsTextCodeAndCause) {
  const Error marked =
      Error::wrap("Post \"u\"", Error::connect(Code::Unavailable, "down")).withKind(ErrorKind::ConnectionReset);
  EXPECT_EQ(marked.text(), "Post \"u\": unavailable: down");
  EXPECT_EQ(marked.code(), Code::Unavailable);
  ASSERT_NE(marked.cause(), nullptr);
  EXPECT_FALSE(marked.cause()->is(ErrorKind::ConnectionReset)) << "the cause itself is not marked";
  EXPECT_EQ(Error::make("websocket: close 4000").withCloseCode(4000).text(), "websocket: close 4000");
}

}  // namespace
}  // namespace kelvo

#pragma once
// How a session's end is judged: the ways a terminal connection ends when the
// remote side is simply done, told apart from real failures by their kind.

#include <string_view>

#include "core/error.h"

namespace kelvo::shell {

// "EOF": the end of standard input, or of a stream (kind EndOfStream).
Error eofError();

// A close frame received from the peer, with the text of a WebSocket library
// ("websocket: close 1000 (normal)", plus ": reason" when the frame had one)
// and the close code (Error::closeCode). A frame without a status reads as
// 1005.
Error closeError(int code, std::string_view reason = {});

// True for no error, and for an error that is or wraps the end of input or
// of the connection (EndOfStream: "EOF", "unexpected EOF"), a close with code
// 1000, 1001, 1005 or 1006, or our own side's closing of the connection
// (ConnectionClosed: "use of closed network connection").
bool isNormalExit(const Error* err);

}  // namespace kelvo::shell

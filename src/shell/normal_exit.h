#pragma once
// How a session's end is judged: the ways a terminal connection ends when the
// remote side is simply done, told apart from real failures.

#include <optional>

#include "core/error.h"

namespace kelvo::shell {

// "EOF": the end of standard input, or of a stream.
Error eofError();

// A close frame received from the peer, with the text of a WebSocket library
// ("websocket: close 1000 (normal)", plus ": reason" when the frame had one).
// A frame without a status reads as 1005.
Error closeError(int code, std::string_view reason = {});

// The close code of a closeError anywhere in the chain.
std::optional<int> closeCode(const Error& err);

// True for no error, end of input, a close with code 1000, 1001, 1005 or
// 1006, and errors whose text says the connection was closed or cut
// ("close 1000", "close 1006", "unexpected EOF", "use of closed network
// connection").
bool isNormalExit(const Error* err);

}  // namespace kelvo::shell

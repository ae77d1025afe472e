#pragma once
// Go-compatible quoting. Every %q of the program goes through goQuote, so that
// messages match byte for byte what users of Go-style tools know.

#include <string>
#include <string_view>

namespace kelvo {

// strconv.Quote: a double-quoted literal with Go's escapes; invalid UTF-8 bytes
// become \xNN, non-printable runes \uNNNN or \UNNNNNNNN.
std::string goQuote(std::string_view s);
// strconv.QuoteRune of one code point: 'v', '\''.
std::string goQuoteRune(char32_t r);
// The quoting of Go's time package (used in duration and time parse errors):
// '"' and '\\' escaped, every byte of a control or non-ASCII character as \xNN.
std::string timeQuote(std::string_view s);
// unicode.IsPrint.
bool goIsPrint(char32_t r);
// Text from elsewhere made safe for a terminal: every character that is not
// printable (escape and control sequences, line breaks, invalid bytes) as
// strconv.Quote escapes it, everything else, quotes and backslashes included,
// unchanged and unquoted. Characters listed in `keep` pass as they are.
std::string escapeControls(std::string_view s, std::string_view keep = {});

}  // namespace kelvo

#pragma once
// The digit readers of Go's time.Parse, shared by the RFC 3339 parser and the
// YAML reader's timestamps so that both read numbers and fractions alike.
// Each consumes what it reads from the front of `s`.

#include <cstdint>
#include <string_view>

namespace kelvo {

// Two digits, or one when `fixed` is false and the next byte is no digit;
// false, with nothing consumed, when `s` does not start that way.
bool takeTimeNumber(std::string_view& s, bool fixed, int& out);

// A fraction of a second that the layout does not name: "." or "," and any
// number of digits, of which the first nine count. Returns the nanoseconds,
// or 0 with nothing consumed when `s` does not start with such a fraction.
std::int64_t takeFraction(std::string_view& s);

}  // namespace kelvo

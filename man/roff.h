#pragma once
// Text as man(7) source: escapes for the characters roff gives a meaning,
// and the layouts manual pages are made of.

#include <string>
#include <string_view>

namespace kelvo::man {

// `text` on one line of roff source: backslashes, hyphens (so that options
// copy as ASCII minus signs) and characters beyond ASCII escaped, tabs and
// other control characters as a space, and a leading "." or "'" (a request)
// guarded.
std::string escape(std::string_view text);

// Roff source of filled text broken into lines of at most 80 bytes at its
// spaces (manual page sources keep to that width), each ending with a
// newline. A line that would start with a request character is guarded.
std::string wrap(std::string_view source);

// Free text as it appears in long help: paragraphs separated by blank lines
// are filled; a paragraph whose lines are indented is kept as laid out.
// Starts with the first paragraph's text (the caller decides on the
// paragraph macro before it) and ends with a newline.
std::string paragraphs(std::string_view text);

// Text kept exactly as laid out (examples): ".EX" ... ".EE".
std::string preformatted(std::string_view text);

// The text of a bold word, in roman afterwards.
std::string bold(std::string_view text);
// The text of an italic word, in roman afterwards.
std::string italic(std::string_view text);

}  // namespace kelvo::man

#pragma once
// Standard output on a terminal: text that came from the service (names,
// messages, codes) could carry escape sequences that retitle, clear or
// rewrite the user's terminal. When standard output is a terminal, everything
// written through std::cout passes a filter that escapes control characters
// (line feeds and tabs excepted, they are the layout) the way strconv.Quote
// does. To a pipe or a file the bytes stay exactly as they are. Output that
// must reach the terminal as it is (the remote shell's) writes to the file
// descriptor itself.

#include <streambuf>
#include <string>

namespace kelvo::output {

// A stream buffer that escapes what it is given and hands the result on to
// `dest`. A UTF-8 sequence cut between two writes is held back until the
// rest arrives or the stream is flushed.
class TerminalEscapeBuf : public std::streambuf {
 public:
  explicit TerminalEscapeBuf(std::streambuf* dest) : dest_(dest) {}
  ~TerminalEscapeBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Escapes and passes on `pending_`, all of it when `all`, else all but a
  // cut-off UTF-8 sequence at its end. False when `dest` failed.
  bool drain(bool all);

  std::streambuf* dest_;
  std::string pending_;
};

// Puts the filter in front of std::cout when standard output is a terminal.
// Call once, early in main.
void escapeStdoutOnTerminal();

}  // namespace kelvo::output

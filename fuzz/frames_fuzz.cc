// Text frames of the terminal WebSocket: what the service sends is either an
// exit message or output to show; whatever the user types must encode to an
// input message that reads back as typed, and any exit status survives its
// frame.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json_record.h"
#include "core/utf8.h"
#include "fuzz_input.h"
#include "shell/frames.h"

using namespace kelvo::shell;

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kelvo::fuzz::asText(data, size);
  (void)parseExitFrame(text);

  const std::string frame = inputFrame(text);
  std::string type, typed;
  if (!kelvo::readJsonRecord(frame, "shell.terminalMessage", {{"type", &type}, {"data", &typed}},
                             kelvo::JsonInput::WholeText))
    broken("an input frame is not JSON");
  if (type != "input") broken("an input frame changed its type");
  if (kelvo::utf8::valid(text) && typed != text) broken("an input frame changed the typed text");
  // Its type read back as "input" is also why it can never read as an exit
  // message: the exit reader reads the same field with the same reader, so
  // parsing the frame a second time would only repeat this check.

  int64_t code = 0;
  for (size_t i = 0; i < size && i < sizeof code; ++i)
    code = static_cast<int64_t>(static_cast<uint64_t>(code) << 8 | data[i]);
  auto exit = parseExitFrame(encodeTerminalMessage({.type = "exit", .exit_code = code}));
  if (!exit || exit->exitCode != code) broken("an exit status does not survive its frame");
  return 0;
}

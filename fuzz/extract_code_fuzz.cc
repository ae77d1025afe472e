// What a person pastes after a manual login.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "oauth/extract_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kelvo::oauth::ExtractAuthCode(kelvo::fuzz::asText(data, size));
  return 0;
}

// The JSON replies of the authorization server: the token object of a code
// exchange, a refresh or a device poll, and the device authorization reply.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "oauth/device.h"
#include "oauth/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = kelvo::fuzz::asText(data, size);
  (void)kelvo::oauth::readTokenResponse(body);
  (void)kelvo::oauth::readDeviceAuthResponse(body);
  return 0;
}

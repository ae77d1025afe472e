#pragma once
// The best-effort check for a newer client release: the platform publishes a
// small JSON document, the release metadata, under its base URL.

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::version {

// What the release metadata announces; either text may be empty.
struct RemoteVersion {
  std::string version;
  std::string downloadURL;
};

// Fetches <base URL>/downloads/version.json without credentials. The request
// ends after 3 seconds at most, or sooner when `ctx` ends. A status other
// than 200 gives "unexpected status code %d".
Result<RemoteVersion> CheckRemoteVersion(const Context& ctx, const std::string& baseURL);

// Whether `current` is older than `latest`. One leading "v" is dropped and
// surrounding whitespace trimmed; the comparison is byte-wise, not numeric,
// and a "dev" build is never outdated.
bool IsOutdated(std::string_view current, std::string_view latest);

}  // namespace kelvo::version

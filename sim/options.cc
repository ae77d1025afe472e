/*
 * Turns the kelvo-sim argument list into a SimOptions and builds the help text from a separate
 * flag table. Flags that take a value are looked up in a map of setters that write straight into
 * the options being built, while switches are matched by hand in the loop. The first bad flag or
 * value ends the parse with an error; the check that the two TLS flags come together waits until
 * the loop is over. The help table takes no part in parsing, so a new flag has to be added in both
 * places.
 */
#include "sim/options.h"

#include <charconv>
#include <functional>
#include <map>

#include "core/duration.h"
#include "core/quote.h"

namespace kelvo::sim {
namespace {

// The sign is checked before the cast because duration_cast truncates toward zero, which would
// turn minus half a second into an acceptable 0 s. By the same truncation 1.5 s counts as 1 s for
// a flag kept in seconds.
template <class D>
Result<D> durationFlag(std::string_view flag, const std::string& v) {
  auto d = parseDuration(v);
  if (!d) return failf("invalid {} {}: use a duration such as 90s, 5m or 1h", flag, goQuote(v));
  if (d->count() < 0) return failf("invalid {} {}: must not be negative", flag, goQuote(v));
  return std::chrono::duration_cast<D>(*d);
}

Result<long long> intFlag(std::string_view flag, const std::string& v, long long min) {
  long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character that is not part of the number, so comparing p with
  // the end refuses "5s". Empty text and numbers too large for long long are reported in ec.
  if (ec != std::errc() || p != v.data() + v.size() || n < min)
    return failf("invalid {} {}: use a whole number of at least {}", flag, goQuote(v), min);
  return n;
}

}  // namespace

const std::vector<SimFlag>& simFlags() {
  static const std::vector<SimFlag> flags = {
      {"--listen", "HOST:PORT",
       "address to listen on (default 127.0.0.1:8470; port 0 picks one); loopback only unless --allow-non-loopback"},
      {"--allow-non-loopback", "",
       "let --listen name an address others can reach: anyone who reaches it can sign in without a password"},
      {"--tls-cert", "FILE", "PEM certificate chain; with --tls-key serves HTTPS"},
      {"--tls-key", "FILE", "PEM private key"},
      {"--state", "FILE", "keep the platform state in FILE (written atomically)"},
      {"--auto-approve", "", "approve sign-ins without showing a page"},
      {"--user", "EMAIL", "who signs in when sign-ins are approved automatically"},
      {"--token-ttl", "DURATION", "access token lifetime (default 1h)"},
      {"--device-code-ttl", "DURATION", "device code lifetime (default 10m)"},
      {"--device-interval", "SECONDS", "minimum seconds between device-code polls (default 5)"},
      {"--provision-time", "DURATION", "how long a new bot stays Pending (default 3s)"},
      {"--delete-time", "DURATION", "how long a deleted bot stays Deleting (default 2s)"},
      {"--upstream-connect-time", "DURATION", "how long an MCP proxy upstream takes to connect (default 0s)"},
      {"--release-version", "VERSION", "version served at /downloads/version.json"},
      {"--download-url", "URL", "download_url served at /downloads/version.json"},
      {"--body-limit", "BYTES", "largest accepted request body (default 4194304)"},
      {"-h, --help", "", "show this help"},
  };
  return flags;
}

std::string simSummary() {
  return "A local stand-in for the kelvo platform: the Connect services, the OAuth 2.0\n"
         "authorization server, the release metadata and a test-control API.\n"
         "`kelvo bot shell` here runs a real shell on this machine, as you: nothing confines it.\n";
}

std::string simUsage() {
  // The usage column starts 28 characters in. A flag that fills the column
  // is set off by two spaces; a longer one puts its usage on the next line.
  constexpr size_t kColumn = 26;
  std::string out = "Usage: kelvo-sim [flags]\n\n" + simSummary() + "\nFlags:\n";
  for (const SimFlag& f : simFlags()) {
    std::string head = f.value.empty() ? f.names : f.names + " " + f.value;
    out += "  " + head;
    // "--listen HOST:PORT" has 18 characters and gets 8 spaces; "--device-code-ttl DURATION" has
    // exactly 26 and takes the two-space branch; "--upstream-connect-time DURATION" has 32 and
    // moves its usage to the next line.
    if (head.size() < kColumn) {
      out += std::string(kColumn - head.size(), ' ');
    } else if (head.size() <= kColumn + 2) {
      out += "  ";
    } else {
      out += "\n" + std::string(kColumn + 2, ' ');
    }
    out += f.usage + "\n";
  }
  return out;
}

Result<SimOptions> parseSimOptions(const std::vector<std::string>& args) {
  SimOptions o;
  using Setter = std::function<Result<void>(const std::string&)>;
  auto str = [](std::string& dst) -> Setter {
    // The setter keeps a reference into `o`, so it must not outlive this call of parseSimOptions.
    return [&dst](const std::string& v) -> Result<void> {
      dst = v;
      return {};
    };
  };
  std::map<std::string, Setter, std::less<>> valued = {
      {"--listen", str(o.listen)},
      {"--tls-cert", str(o.tls_cert)},
      {"--tls-key", str(o.tls_key)},
      {"--state", str(o.state_file)},
      {"--user", str(o.user)},
      {"--release-version", str(o.release_version)},
      {"--download-url", str(o.download_url)},
      {"--token-ttl",
       [&](const std::string& v) -> Result<void> {
         TRY(o.token_ttl, durationFlag<std::chrono::seconds>("--token-ttl", v));
         // The value is already cut to whole seconds here, so half a second arrives as 0 and is
         // refused like a plain zero.
         if (o.token_ttl.count() <= 0) return failf("invalid --token-ttl {}: must be at least 1s", goQuote(v));
         return {};
       }},
      {"--device-code-ttl",
       [&](const std::string& v) -> Result<void> {
         TRY(o.device_code_ttl, durationFlag<std::chrono::seconds>("--device-code-ttl", v));
         return {};
       }},
      {"--provision-time",
       [&](const std::string& v) -> Result<void> {
         TRY(o.provision_time, durationFlag<std::chrono::milliseconds>("--provision-time", v));
         return {};
       }},
      {"--delete-time",
       [&](const std::string& v) -> Result<void> {
         TRY(o.delete_time, durationFlag<std::chrono::milliseconds>("--delete-time", v));
         return {};
       }},
      {"--upstream-connect-time",
       [&](const std::string& v) -> Result<void> {
         TRY(o.upstream_connect_time, durationFlag<std::chrono::milliseconds>("--upstream-connect-time", v));
         return {};
       }},
      {"--device-interval",
       [&](const std::string& v) -> Result<void> {
         TRY(auto n, intFlag("--device-interval", v, 0));
         // Capped before narrowing to int, so the cast cannot overflow. A larger value is lowered
         // without an error: 5000 becomes 3600.
         o.device_interval = static_cast<int>(std::min(n, 3600LL));
         return {};
       }},
      {"--body-limit",
       [&](const std::string& v) -> Result<void> {
         TRY(auto n, intFlag("--body-limit", v, 1));
         o.body_limit = static_cast<size_t>(n);
         return {};
       }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Help does not end the loop: later arguments are still checked, and a bad one returns an
    // error instead of the options.
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    // Switches match the whole argument, so "--auto-approve=true" falls through to the map lookup
    // and is an unknown flag.
    if (arg == "--auto-approve") {
      o.auto_approve = true;
      continue;
    }
    if (arg == "--allow-non-loopback") {
      o.allow_non_loopback = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    // Only the first '=' splits, so "--user=a=b" gives the value "a=b". inline_value tells
    // "--state=", an explicit empty value, from "--state", which takes the next argument.
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    auto it = valued.find(arg);
    if (it == valued.end()) return failf("unknown flag: {}", arg);
    if (!inline_value) {
      if (i + 1 >= args.size()) return failf("flag needs an argument: {}", arg);
      // The next argument is taken as it is, even when it starts with "--". The increment keeps
      // the loop from reading it again as a flag.
      value = args[++i];
    }
    TRY_VOID(it->second(value));
  }
  // Compares emptiness, so an explicit empty value counts as not given.
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key must be given together");
  return o;
}

}  // namespace kelvo::sim

/*
 * Checks the WebSocket address that terminalURL builds from a base URL, a tty flag and shell
 * options, and the error texts for bases it refuses. In the expected addresses the path of the
 * base is replaced, http and https turn into ws and wss, and the parameters stand in alphabetical
 * order.
 */
#include "shell/terminal_url.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

// One row of the table: the inputs of terminalURL and the exact address wanted. The full string is
// compared, so a change in parameter order or escaping fails too.
struct UrlCase {
  const char* why;
  const char* base;
  bool tty;
  ShellOptions opts;
  const char* want;
};

TEST(TerminalURL, BuildsTheEndpointAddress) {
  const UrlCase cases[] = {
      {"interactive bot shell: bot, name, namespace in key order, no tty", "https://api.example.com", true,
       {.Name = "b1", .Namespace = "ns1"}, "wss://api.example.com/api/v1/terminal?bot=b1&name=b1&namespace=ns1"},
      {"path and trailing slashes of the base are replaced", "http://h:8080/prefix//", true, {.Name = "b"},
       "ws://h:8080/api/v1/terminal?bot=b&name=b"},
      {"the base's query is dropped", "http://h/x?y=1", true, {.Name = "b"}, "ws://h/api/v1/terminal?bot=b&name=b"},
      {"scheme in capitals", "HTTPS://h", true, {.Name = "b"}, "wss://h/api/v1/terminal?bot=b&name=b"},
      {"addon: only the addon key", "https://h", true, {.Name = "gp", .IsAddon = true},
       "wss://h/api/v1/terminal?addon=gp"},
      {"every optional parameter, values form-escaped", "https://h", false,
       {.Name = "b", .Namespace = "n", .Container = "c", .Pod = "p-0", .Shell = "/bin/sh",
        .Command = "ls -la /tmp && echo \"x\""},
       "wss://h/api/v1/terminal?bot=b&command=ls+-la+%2Ftmp+%26%26+echo+%22x%22&container=c&name=b&namespace=n&"
       "pod=p-0&shell=%2Fbin%2Fsh&tty=false"},
      {"command from stdin: no command parameter even when set", "https://h", false,
       {.Name = "b", .Command = "ls", .CommandFromStdin = true}, "wss://h/api/v1/terminal?bot=b&name=b&tty=false"},
      {"non-ASCII and unreserved bytes", "https://h", true, {.Name = "a~b_c.d", .Namespace = "é"},
       "wss://h/api/v1/terminal?bot=a~b_c.d&name=a~b_c.d&namespace=%C3%A9"},
  };
  // Two rules run through the rows: tty appears just as "tty=false" and is left out for a
  // terminal, and values are escaped byte by byte, with a space as "+", "/" as "%2F" and "é" as
  // its two UTF-8 bytes "%C3%A9".
  for (const auto& c : cases) {
    auto got = terminalURL(c.base, c.tty, c.opts);
    ASSERT_TRUE(got) << c.why << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.why;
  }
}

TEST(TerminalURL, RejectsBadBaseURLs) {
  // Both "h.example.com" and "://h" lack a scheme but fail at different steps: the first parses
  // with an empty scheme that is then unsupported, the second does not parse. In the last row the
  // space in the path is not what gets reported; the stray "%" is.
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://h", "unsupported base URL scheme \"ftp\""},
      {"h.example.com", "unsupported base URL scheme \"\""},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"http://h:80x", "parse \"http://h:80x\": invalid port \":80x\" after host"},
      {"http://h\x01", "parse \"http://h\\x01\": net/url: invalid control character in URL"},
      {"http://h%zz", "parse \"http://h%zz\": invalid URL escape \"%zz\""},
      {"http://u@h/a b%", "parse \"http://u@h/a b%\": invalid URL escape \"%\""},
  };
  for (const auto& [base, want] : cases) {
    auto got = terminalURL(base, true, {.Name = "b"});
    ASSERT_FALSE(got) << base;
    EXPECT_EQ(got.error().text(), want);
  }
}

}  // namespace
}  // namespace kelvo::shell

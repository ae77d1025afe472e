/*
 * Sends a single blocking GET over a plain socket, reads until the server closes, and picks the
 * status, Location and body out of the raw text without following redirects.
 */
#include "support/browser_get.h"

#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo::testing {

BrowserAnswer browserGet(const std::string& url) {
  std::smatch m;
  static const std::regex parts(R"(http://127\.0\.0\.1:(\d+)(/.*))");
  if (!std::regex_match(url, m, parts)) return {};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = "GET " + m[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + m[1].str() + "\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  BrowserAnswer a;
  // In "HTTP/1.1 302 Found" the code starts at offset 9, giving 302; a shorter answer leaves the
  // status 0.
  if (raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
  std::smatch loc;
  if (std::regex_search(raw, loc, std::regex("\r\n[Ll]ocation: ([^\r]*)\r\n"))) a.location = loc[1];
  if (size_t end = raw.find("\r\n\r\n"); end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

}  // namespace kelvo::testing

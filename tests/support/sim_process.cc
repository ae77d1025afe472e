/*
 * Starts the simulator as a child process, learns its address from its standard output and talks
 * to it over plain sockets. The constructor collects output until the ready line, then cuts the
 * base URL and port out of it; requests need nothing but that port. Stopping signals and reaps the
 * child, then drains the pipe before closing it, so the output stays readable afterwards.
 */
#include "support/sim_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace kelvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever".
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Scans instead of parsing: the first quoted `name`, the next colon, then the next quoted text.
// The member must therefore hold a string; with a number there, the scan would run on to a later
// quote.
std::string jsonString(const std::string& json, const std::string& name) {
  std::string key = "\"" + name + "\"";
  size_t at = json.find(key);
  if (at == std::string::npos) return {};
  at = json.find(':', at + key.size());
  if (at == std::string::npos) return {};
  at = json.find('"', at);
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // value.
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    out += json[i];
  }
  return out;
}

SimProcess::SimProcess(std::vector<std::string> args, std::chrono::milliseconds start_timeout,
                       const std::map<std::string, std::string>& env) {
  const char* bin = std::getenv("KELVO_SIM_BIN");
  if (!bin || !*bin) throw std::runtime_error("KELVO_SIM_BIN is not set");
  std::vector<std::string> argv = {bin, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only its standard output is read (for the address and the ready line);
  // its log on standard error goes where the test's goes.
  try {
    Spawned p = spawnProcess(argv, env, {.in = false, .out = true, .err = false});
    pid_ = p.pid;
    out_fd_ = p.out;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot start kelvo-sim: ") + e.what());
  }

  auto deadline = Clock::now() + start_timeout;
  // The whole text is searched after each read, since the ready line may arrive split over two of
  // them.
  while (output_.find("kelvo-sim ready\n") == std::string::npos) {
    if (Clock::now() >= deadline) {
      // The destructor does not run when a constructor throws, so the child has to be ended here.
      stop(std::chrono::milliseconds(100));
      throw std::runtime_error("kelvo-sim did not become ready; it printed: " + output_);
    }
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (poll(&p, 1, msLeft(deadline)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    // The output ended before the ready line; stop() reaps the child and yields the status for the
    // message.
    if (n <= 0) {
      int status = stop(std::chrono::milliseconds(100));
      throw std::runtime_error("kelvo-sim exited with status " + std::to_string(status) + ": " + output_);
    }
    output_.append(buf, static_cast<size_t>(n));
  }
  const std::string marker = "kelvo-sim listening on ";
  size_t at = output_.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no base URL in: " + output_);
  // The base URL is the first word; a wildcard address is followed by the
  // interfaces it covers.
  const size_t from = at + marker.size();
  base_url_ = output_.substr(from, output_.find_first_of(" \n", from) - from);
  port_ = std::atoi(base_url_.substr(base_url_.rfind(':') + 1).c_str());
}

SimProcess::~SimProcess() {
  if (pid_ > 0) stop(std::chrono::seconds(5));
}

// Appends what is left in the pipe until it ends or `wait` has passed in total. The limit matters
// when another process still holds the write end, as the pipe then never reports its end.
void SimProcess::drain(std::chrono::milliseconds wait) {
  if (out_fd_ < 0) return;
  auto deadline = Clock::now() + wait;
  for (;;) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) return;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, static_cast<size_t>(n));
  }
}

int SimProcess::stop(std::chrono::milliseconds grace) {
  // Already stopped: a second call returns the saved status.
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + grace;
  int st = 0;
  pid_t done = 0;
  // waitpid has no timeout of its own, so it is polled every 10 ms until the grace period is over.
  while ((done = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    // SIGKILL cannot be caught or ignored, so the wait that follows may block.
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
  }
  // A child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15) gives 143.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Cleared once reaped, because the system may give the number to another process, which a later
  // kill would hit.
  pid_ = -1;
  drain(std::chrono::milliseconds(200));
  close(out_fd_);
  out_fd_ = -1;
  return status_;
}

// Asks for "Connection: close" and reads until the stream ends, so the reply's own length is not
// needed. When `timeout` runs out while reading, whatever has arrived is parsed.
HttpReply SimProcess::request(const std::string& method, const std::string& path, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to kelvo-sim");
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may answer early (a body over its limit) and stop reading
    off += static_cast<size_t>(n);
  }
  std::string raw;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) break;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  HttpReply r;
  size_t head_end = raw.find("\r\n\r\n");
  // Without a complete head the status stays 0.
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return r;
  // "HTTP/1." plus the minor version and a space is 9 characters, so the status code starts at
  // offset 9.
  r.status = std::atoi(raw.c_str() + 9);
  size_t line = raw.find("\r\n") + 2;
  // `head_end` is also where the last header's line break starts, so that header is still found,
  // and the step past it ends the loop.
  while (line < head_end) {
    size_t next = raw.find("\r\n", line);
    std::string h = raw.substr(line, next - line);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = h.find_first_not_of(' ', colon + 1);
      // A repeated header keeps its last value.
      r.headers[lower(h.substr(0, colon))] = v == std::string::npos ? "" : h.substr(v);
    }
    line = next + 2;
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

HttpReply SimProcess::control(const std::string& method, const std::string& path, const std::string& json) const {
  return request(method, "/_sim/" + path, json, {{"Content-Type", "application/json"}});
}

// `email` is put into the JSON unescaped, so it must hold no quotes or backslashes.
std::string SimProcess::issueToken(const std::string& email) const {
  HttpReply r = control("POST", "tokens/issue", "{\"email\":\"" + email + "\"}");
  std::string token = jsonString(r.body, "access_token");
  if (r.status != 200 || token.empty()) throw std::runtime_error("cannot issue a token: " + r.body);
  return token;
}

}  // namespace kelvo::testing

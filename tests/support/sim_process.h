#pragma once
// Runs kelvo-sim for an end-to-end test: started on a free loopback port, its
// base URL read from its first line, stopped on destruction. A small plain
// HTTP client reaches its test-control API and its procedures, so tests need
// no HTTP library of their own.

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kelvo::testing {

struct HttpReply {
  int status = 0;  // 0 when the connection closed without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class SimProcess {
 public:
  // Starts the kelvo-sim binary named by KELVO_SIM_BIN with
  // "--listen 127.0.0.1:0" and `args`, in an environment of PATH and `env`,
  // and waits for its ready line. Throws std::runtime_error when it does
  // not come up.
  explicit SimProcess(std::vector<std::string> args = {},
                      std::chrono::milliseconds start_timeout = std::chrono::seconds(15),
                      const std::map<std::string, std::string>& env = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& baseUrl() const { return base_url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // One HTTP/1.1 request on a fresh connection.
  HttpReply request(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // A JSON request to the control API: control("POST", "tokens/issue", "{}").
  HttpReply control(const std::string& method, const std::string& path, const std::string& json = "") const;
  // A fresh access token for the user, from the control API.
  std::string issueToken(const std::string& email = "dev@kelvo.local") const;

  // Sends SIGTERM and waits; returns the exit status (128 + signal when
  // killed). What the simulator printed on standard output is in output().
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  const std::string& output() const { return output_; }

 private:
  void drain(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string base_url_;
  std::string output_;
};

// The value of a string member in a flat JSON text ("" when absent); enough
// for the control API's answers.
std::string jsonString(const std::string& json, const std::string& name);

}  // namespace kelvo::testing

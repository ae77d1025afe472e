#include "support/process_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>

namespace kelvo::testing {

void ProcessScan::once() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Plain reads: a process that ends between the open and the read makes
    // the read fail (ESRCH), which a file stream would throw from.
    std::string line;
    int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
    ::close(fd);
    if (line.empty()) continue;  // a kernel thread, or a process that just ended
    if (line.back() == '\0') line.pop_back();
    for (char& c : line)
      if (c == '\0') c = ' ';
    ++seen_[line];
  }
}

ProcResult ProcessScan::during(const std::function<ProcResult()>& run) {
  auto result = std::async(std::launch::async, run);
  do once();
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
  return result.get();
}

int ProcessScan::sightings(const std::string& program, const std::string& argument) const {
  int n = 0;
  for (const auto& [line, readings] : seen_)
    if (line.starts_with(program + " ") && line.find(" " + argument) != std::string::npos) n += readings;
  return n;
}

}  // namespace kelvo::testing

#pragma once
// The folder every terminal sandbox of one kelvo-sim lives in: made private
// (mode 0700, a fresh name from mkdtemp) under TMPDIR when the simulator
// starts, and removed with everything in it when the simulator ends, on a
// normal stop and on SIGTERM or SIGINT alike, so runs leave nothing behind.

#include <string>

#include "core/error.h"

namespace kelvo::sim {

class SandboxRoot {
 public:
  // $TMPDIR/kelvo-sim-XXXXXX (/tmp when TMPDIR is unset).
  static Result<SandboxRoot> create();

  SandboxRoot(SandboxRoot&& other) noexcept;
  SandboxRoot& operator=(SandboxRoot&& other) noexcept;
  SandboxRoot(const SandboxRoot&) = delete;
  SandboxRoot& operator=(const SandboxRoot&) = delete;
  ~SandboxRoot();

  const std::string& path() const { return path_; }

 private:
  explicit SandboxRoot(std::string path) : path_(std::move(path)) {}
  void remove();

  std::string path_;
};

}  // namespace kelvo::sim

#pragma once
// What the process list shows while a test's programs run: the command line
// of every process on the machine, read from /proc again and again for as
// long as a program runs, so a test can prove that no secret ever appeared
// in anyone's argument list (where any user on the machine could read it).

#include <functional>
#include <map>
#include <string>

#include "support/process.h"

namespace kelvo::testing {

class ProcessScan {
 public:
  // Runs `run` on a thread of its own and reads the process list without
  // pause until it returns; its result is returned.
  ProcResult during(const std::function<ProcResult()>& run);
  // Reads the process list once (for a program left running in the
  // background, while it waits).
  void once();

  // Every distinct command line seen, its arguments joined by spaces, with
  // the number of readings that saw it.
  const std::map<std::string, int>& seen() const { return seen_; }
  // How many readings saw a process running `program` (argv[0]) with
  // `argument` among its arguments.
  int sightings(const std::string& program, const std::string& argument) const;

 private:
  std::map<std::string, int> seen_;
};

}  // namespace kelvo::testing

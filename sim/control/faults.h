#pragma once
// Planned misbehaviour: the next N requests to a path get a given Connect
// error, a raw HTTP answer, a delay or a dropped connection. Faults on one
// path are used in the order they were planned.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sim/server/connect.h"

namespace kelvo::sim {

class FaultBook {
 public:
  void add(const std::string& path, const Fault& fault, int count);
  // The next fault for this path, used up by taking it.
  std::optional<Fault> take(std::string_view path);
  // What is still planned, by path.
  nlohmann::json pending() const;
  void clear() { faults_.clear(); }

 private:
  struct Planned {
    Fault fault;
    int remaining = 0;
  };
  std::map<std::string, std::deque<Planned>, std::less<>> faults_;
};

}  // namespace kelvo::sim

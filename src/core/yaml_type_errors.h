#pragma once
// The type errors of one decode of a YAML document into a fixed layout (the
// configuration file, a manifest). Decoding goes on past a wrongly typed
// value so that one message names every bad value, as a Go YAML reader's
// does: "yaml: unmarshal errors: line 3: cannot unmarshal !!seq into
// string; line 5: ...".
//
// A document may hold a million wrongly typed values. The message must stay
// one readable line in bounded memory, so only the first kMaxListed errors
// are written out and the rest are counted ("; and 12345 more").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml_document.h"

namespace kelvo {

class YamlTypeErrors {
 public:
  static constexpr std::size_t kMaxListed = 20;

  // "line N: cannot unmarshal !!TAG `value` into TARGET"; a scalar's text is
  // cut to seven bytes and "..." when it is longer than ten.
  void cannotUnmarshal(const YamlNode& n, std::string_view target);

  // "line N: field KEY already set in type TYPE".
  void alreadySet(const YamlNode& key, std::string_view name, std::string_view typeName);

  bool empty() const { return listed_.empty(); }

  // "yaml: unmarshal errors: " and the errors joined by "; ".
  std::string message() const;

 private:
  void add(std::string error);

  std::vector<std::string> listed_;
  std::size_t more_ = 0;
};

}  // namespace kelvo

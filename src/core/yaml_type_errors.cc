/*
 * Turns each type error into text as soon as it is reported and joins the texts only when the
 * message is asked for. Both reporting methods test the cap before formatting, so an error past it
 * costs one counter increment.
 */
#include "core/yaml_type_errors.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvo {

void YamlTypeErrors::cannotUnmarshal(const YamlNode& n, std::string_view target) {
  if (listed_.size() >= kMaxListed) {
    ++more_;
    return;
  }
  // Brings its own leading space, so a list or mapping, which leaves it empty, gets no double
  // space before "into".
  std::string value;
  if (n.isScalar()) {
    const std::string_view v = n.text;
    value = v.size() > 10 ? fmt::format(" `{}...`", v.substr(0, 7)) : fmt::format(" `{}`", v);
  }
  add(fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, n.shortTag(), value, target));
}

void YamlTypeErrors::alreadySet(const YamlNode& key, std::string_view name, std::string_view typeName) {
  if (listed_.size() >= kMaxListed) {
    ++more_;
    return;
  }
  add(fmt::format("line {}: field {} already set in type {}", key.line, name, typeName));
}

void YamlTypeErrors::add(std::string error) { listed_.push_back(std::move(error)); }

std::string YamlTypeErrors::message() const {
  std::string out = fmt::format("yaml: unmarshal errors: {}", fmt::join(listed_, "; "));
  if (more_ > 0) out += fmt::format("; and {} more", more_);
  return out;
}

}  // namespace kelvo

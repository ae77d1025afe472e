#pragma once
// Small pieces shared by the resource-table layouts, so that every layout
// writes its cells, booleans, enum names and stand-alone lines the same way.

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "core/error.h"
#include "output/tab_writer.h"

namespace kelvo::output {

// "true" or "false".
std::string_view boolText(bool b);

// A decimal integer.
std::string intText(std::int64_t n);

// The value name of an enum number, or the number in decimal when the
// schema has no such value (a newer service may send one).
std::string enumText(const google::protobuf::EnumDescriptor* type, int number);

// One table line: the cells joined by tabs, then a newline. Cells are written
// as they are, as the service sent them.
void writeRow(TabWriter& tw, std::initializer_list<std::string_view> cells);
void writeRow(TabWriter& tw, const std::vector<std::string>& cells);

// Writes `line` and a newline straight to `out`, outside any table, and
// reports a failed write.
Result<void> writeLine(std::ostream& out, std::string_view line);

}  // namespace kelvo::output

#include "output/print.h"

#include "core/strings_fold.h"
#include "output/stream_write.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

// Only these two words select tables; every other format, known or not,
// means JSON and is never an error.
bool isTableFormat(std::string_view format) {
  return asciiEqualFold(format, "table") || asciiEqualFold(format, "text");
}

}  // namespace

Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format,
                        const JSONOptions& options) {
  if (isTableFormat(format)) {
    TRY(bool handled, renderTable(msg, out));
    if (handled) return {};
  }
  TRY(TextChunks json, ToJSONChunks(msg, options));
  json.push_back('\n');
  const std::vector<std::string_view> pieces = json.pieces();
  return writeOutput(out, pieces);
}

Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format) {
  return PrintProto(out, msg, format, JSONOptions{});
}

}  // namespace kelvo::output

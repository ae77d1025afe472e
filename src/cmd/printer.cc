/*
 * Binds message and list printing to one shared options object; each callback holds its own share,
 * so the options outlive the call that made the printer.
 */
#include "cmd/printer.h"

#include <utility>

#include "output/print.h"

namespace kelvo::cmd {

protoPrinter makeProtoPrinter(std::shared_ptr<GlobalOptions> opts) {
  return protoPrinter{
      .message = [opts](std::ostream& out,
                        const google::protobuf::Message& msg) { return output::PrintProto(out, msg, opts->output); },
      .listBody = [opts](std::ostream& out, const google::protobuf::Descriptor* listType,
                         std::string_view body) { return output::PrintListBody(out, listType, body, opts->output); }};
}

}  // namespace kelvo::cmd

#include "cmd/printer.h"

#include <utility>

#include "output/print.h"

namespace kelvo::cmd {

protoPrinter makeProtoPrinter(std::shared_ptr<GlobalOptions> opts, std::ostream& out) {
  return [opts = std::move(opts), &out](const google::protobuf::Message& msg) {
    return output::PrintProto(out, msg, opts->output);
  };
}

}  // namespace kelvo::cmd

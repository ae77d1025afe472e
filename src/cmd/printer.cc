#include "cmd/printer.h"

#include <utility>

#include "output/print.h"

namespace kelvo::cmd {

protoPrinter makeProtoPrinter(std::shared_ptr<GlobalOptions> opts) {
  return [opts = std::move(opts)](std::ostream& out, const google::protobuf::Message& msg) {
    return output::PrintProto(out, msg, opts->output);
  };
}

}  // namespace kelvo::cmd

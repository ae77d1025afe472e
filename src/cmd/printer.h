#pragma once
// The printer every command tree receives: it prints a response message in
// the format --output names, to the output stream of the running command.
//
// Failed writes have one policy, the same in every command: the printer
// flushes what it wrote and reports a failed stream as the error
// "write /dev/stdout: <reason>", which the entry point prints and turns into
// status 1. A reader that closed the pipe ends kelvo by SIGPIPE, the signal's
// default, as it ends any filter in a pipeline (and a Go program writing to
// its standard output).

#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include <google/protobuf/message.h>

#include "cmd/root.h"
#include "core/error.h"

namespace kelvo::cmd {

struct protoPrinter {
  std::function<Result<void>(std::ostream& out, const google::protobuf::Message&)> message;
  // A list answer kept as its checked body (client::Runtime::keepingListAnswer),
  // printed one record at a time; empty when the printer cannot.
  std::function<Result<void>(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body)>
      listBody;

  Result<void> operator()(std::ostream& out, const google::protobuf::Message& msg) const { return message(out, msg); }
};

// Prints with PrintProto (and PrintListBody), reading --output from `opts`
// at each call (the parser fills it after the tree is built).
protoPrinter makeProtoPrinter(std::shared_ptr<GlobalOptions> opts);

}  // namespace kelvo::cmd

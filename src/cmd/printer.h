#pragma once
// The printer every command tree receives: it prints a response message in
// the format --output names.

#include <functional>
#include <iosfwd>
#include <memory>

#include <google/protobuf/message.h>

#include "cmd/root.h"
#include "core/error.h"

namespace kelvo::cmd {

using protoPrinter = std::function<Result<void>(const google::protobuf::Message&)>;

// Prints to `out` with PrintProto, reading --output from `opts` at each call
// (the parser fills it after the tree is built). `out` must outlive the
// printer.
protoPrinter makeProtoPrinter(std::shared_ptr<GlobalOptions> opts, std::ostream& out);

}  // namespace kelvo::cmd

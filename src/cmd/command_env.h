#pragma once
// What the root hands every command tree: the runtime factory and the
// printer, made once from the global options and travelling as one value.

#include "cmd/printer.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {

struct CommandEnv {
  runtimeFactory runtime;
  protoPrinter print;
};

}  // namespace kelvo::cmd

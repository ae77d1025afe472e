#pragma once
// A command that makes one call is a row of data: its help, its argument
// rule, the procedure it calls, and where each positional argument and flag
// lands in the request. One builder turns a row into a command whose handler
// always takes the same steps:
//
//   1. a request is made and every binding fills its field;
//   2. `before` runs the local checks that must come first;
//   3. the runtime factory is called (its error is returned unchanged);
//   4. `after` runs what needs the runtime first (reading secrets);
//   5. the one call is made with the request context;
//   6. `respond` handles the response (default: the printer).
//
// A request whose field 1 is `int32 version` gets the API version 1; in other
// messages `version` is a record's revision and is left to its binding.
// Bindings name request fields by path ("credential.host"); the tests build
// the whole tree and check every path and type against the schema through
// cli::Command::checkDeclaration, so a misspelt field fails the suite.
//
//   addRows(bot, env, {
//       {.use = "status NAME", .short_ = "Show detailed status of a bot",
//        .procedure = procedure<&v1::KelvoServiceClient::GetBot>(),
//        .positional = {"name"},
//        .flags = {flagString("namespace", "", "bot namespace").to("namespace")}}});
//
// A row takes exactly the arguments its positional fields name unless it
// states a rule of its own, and the check fails when a stated rule and the
// fields disagree.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>

#include "cli/command.h"
#include "client/runtime.h"
#include "cmd/command_env.h"
#include "cmd/completers.h"
#include "core/duration.h"
#include "core/error.h"

namespace kelvo::cmd {

using google::protobuf::Message;

// One procedure of either service, seen through messages.
struct Procedure {
  // The request's descriptor, asked for only when a command runs or is
  // checked: building the descriptor pool up front would be paid by every
  // start-up, `--version` and `--help` included.
  const google::protobuf::Descriptor* (*request)() = nullptr;
  const google::protobuf::Descriptor* (*response)() = nullptr;
  std::function<std::unique_ptr<Message>()> newRequest;
  std::function<Result<std::unique_ptr<Message>>(client::Runtime&, const Context&, const Message&)> call;
};

namespace detail {
template <typename M>
struct MethodTraits;
template <typename Client, typename Req, typename Resp>
struct MethodTraits<Result<Resp> (Client::*)(const Context&, const Req&) const> {
  using ClientType = Client;
  using Request = Req;
  using Response = Resp;
};
// The runtime's client of the service a generated client class belongs to.
template <typename Client>
const Client& serviceClient(const client::Runtime& rt) {
  if constexpr (std::is_same_v<Client, kelvo::v1::KelvoServiceClient>) {
    return rt.Kelvo;
  } else {
    static_assert(std::is_same_v<Client, kelvo::v1::AdminServiceClient>, "a client the runtime does not hold");
    return rt.Admin;
  }
}
}  // namespace detail

// The procedure behind a generated client's operation, for example
// procedure<&kelvo::v1::KelvoServiceClient::ListBots>().
template <auto Method>
Procedure procedure() {
  using T = detail::MethodTraits<decltype(Method)>;
  using Req = typename T::Request;
  using Resp = typename T::Response;
  return Procedure{
      .request = &Req::descriptor,
      .response = &Resp::descriptor,
      .newRequest = [] { return std::make_unique<Req>(); },
      .call = [](client::Runtime& rt, const Context& ctx, const Message& req) -> Result<std::unique_ptr<Message>> {
        TRY(Resp resp, (detail::serviceClient<typename T::ClientType>(rt).*Method)(ctx, static_cast<const Req&>(req)));
        return std::make_unique<Resp>(std::move(resp));
      }};
}

// Whether a bound flag fills its field always (an update restates the whole
// record, defaults included) or only when it was given on the command line
// (optional fields whose presence tells the service what to change).
enum class Presence { Always, WhenGiven };

using FlagDefault = std::variant<std::string, bool, std::int32_t, std::int64_t, double, Duration,
                                 std::vector<std::string>>;

// One flag of a row. Bound with to(), it fills that request field; unbound,
// the row's hooks read it by name.
struct FlagRow {
  std::string name;
  std::string shorthand_;
  FlagDefault def;
  std::string usage;
  std::string field;
  bool required_ = false;
  bool hidden_ = false;
  // A repeatable key=value flag filling a map<string, string> field.
  bool keyValues_ = false;
  // Not registered here: the flag of an ancestor group with this name.
  bool inherited_ = false;
  Presence presence = Presence::Always;
  // What the shell offers for the value; none: file names.
  std::optional<Completer> completer;

  FlagRow to(std::string f) && { field = std::move(f); return std::move(*this); }
  FlagRow required() && { required_ = true; return std::move(*this); }
  FlagRow hidden() && { hidden_ = true; return std::move(*this); }
  FlagRow shorthand(std::string s) && { shorthand_ = std::move(s); return std::move(*this); }
  FlagRow whenGiven() && { presence = Presence::WhenGiven; return std::move(*this); }
  FlagRow keyValues() && { keyValues_ = true; return std::move(*this); }
  FlagRow completes(Completer c) && { completer = std::move(c); return std::move(*this); }
};

FlagRow flagString(std::string name, std::string def, std::string usage);
FlagRow flagBool(std::string name, bool def, std::string usage);
FlagRow flagInt32(std::string name, std::int32_t def, std::string usage);
FlagRow flagInt64(std::string name, std::int64_t def, std::string usage);
FlagRow flagFloat64(std::string name, double def, std::string usage);
FlagRow flagDuration(std::string name, Duration def, std::string usage);
FlagRow flagStrings(std::string name, std::string usage);
// The required --version of a change to a versioned record ("expected <what>
// version"): the change is refused unless it names the record's current
// version, so two writers never overwrite each other unseen.
FlagRow expectedVersion(std::string_view what, std::string field);
// A string flag that an ancestor group registers (it may stand before or
// after the subcommand's name).
FlagRow inheritedString(std::string name);

// The flag values of one invocation of a row.
class RowFlags {
 public:
  const std::string& str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::int32_t i32(std::string_view name) const;
  std::int64_t i64(std::string_view name) const;
  double f64(std::string_view name) const;
  Duration duration(std::string_view name) const;
  const std::vector<std::string>& strings(std::string_view name) const;

 private:
  friend struct RowState;
  const FlagDefault& value(std::string_view name) const;
  std::map<std::string, FlagDefault, std::less<>> values_;
};

// What a row's hooks see of the running command.
struct RowCall {
  cli::Invocation& inv;
  const RowFlags& flags;
  Message& request;
  // Set once the runtime factory has run (from `after` on).
  RuntimeHandle* rt = nullptr;
  // The printer of the tree, for hooks that print something else.
  const protoPrinter& print;

  template <typename Req>
  Req& req() {
    return static_cast<Req&>(request);
  }
  // Whether the flag was given on the command line.
  bool changed(std::string_view flag) const { return inv.changed(flag); }
};

using RowHook = std::function<Result<void>(RowCall&)>;
using RowRespond = std::function<Result<void>(RowCall&, const Message& response)>;
using RowCallError = std::function<Result<void>(RowCall&, const Error& error)>;

struct CommandRow {
  std::string use;
  std::vector<std::string> aliases;
  std::string short_;
  std::string long_;
  std::string example;
  // Default: exactly one argument per positional field, or at least that
  // many when the last field gathers the rest. A rule of the row's own must
  // agree with the fields (checkRowBindings).
  cli::ArgsFn args;
  Procedure procedure;
  // The request field each positional argument fills, in order; an empty
  // entry leaves that argument to the hooks. A last entry ending in "..."
  // ("tool_names...") gathers the remaining arguments into a repeated field.
  std::vector<std::string> positional;
  // What the shell offers for each positional argument, in order.
  std::vector<Completer> completeArgs;
  std::vector<FlagRow> flags;
  RowHook before;
  RowHook after;
  // A field that gets the global --idempotency-key, or a fresh random UUID
  // when none was given.
  std::string idempotencyKeyField;
  // A budget of the call's own, shorter than the command's.
  std::optional<Duration> timeout;
  // A failed call: default, the error unchanged.
  RowCallError onCallError;
  // Default: the response to the printer.
  RowRespond respond;
};

// The command a row describes.
cli::Command rowCmd(CommandRow row, const CommandEnv& env);

// Adds the command of each row to `group`, in order.
void addRows(cli::Command& group, const CommandEnv& env, std::initializer_list<CommandRow> rows);

// Checks that every binding of `row` names a request field of a matching
// type, and that a rule of the row's own takes the arguments its positional
// fields fill: no count it accepts leaves a field empty or drops an argument
// (a row without fields may accept anything and ignore it, as list commands
// do). What checkDeclaration runs for row commands.
Result<void> checkRowBindings(const CommandRow& row);

}  // namespace kelvo::cmd

#include "cmd/command_row.h"

#include <cstdlib>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "cmd/parse_kv.h"
#include "core/uuid.h"
#include "output/wire_records.h"

namespace kelvo::cmd {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

FlagRow makeFlag(std::string name, FlagDefault def, std::string usage) {
  return FlagRow{.name = std::move(name), .def = std::move(def), .usage = std::move(usage)};
}

// The field a dotted path names, walking singular message fields.
Result<const FieldDescriptor*> lookupPath(const Descriptor* d, std::string_view path) {
  const FieldDescriptor* field = nullptr;
  while (true) {
    size_t dot = path.find('.');
    std::string name(path.substr(0, dot));
    field = d->FindFieldByName(name);
    if (field == nullptr) return failf("{} has no field {}", d->full_name(), name);
    if (dot == std::string_view::npos) return field;
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated())
      return failf("{}.{} is not a message field", d->full_name(), name);
    d = field->message_type();
    path.remove_prefix(dot + 1);
  }
}

// The message that holds the last field of `path`, made where missing.
Message& holderOf(Message& msg, std::string_view path) {
  Message* m = &msg;
  for (size_t dot; (dot = path.find('.')) != std::string_view::npos; path.remove_prefix(dot + 1)) {
    const FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(std::string(path.substr(0, dot)));
    m = m->GetReflection()->MutableMessage(m, f);
  }
  return *m;
}

const FieldDescriptor* lastField(const Message& holder, std::string_view path) {
  size_t dot = path.rfind('.');
  return holder.GetDescriptor()->FindFieldByName(std::string(dot == std::string_view::npos ? path : path.substr(dot + 1)));
}

bool isStringMap(const FieldDescriptor* f) {
  if (!f->is_map()) return false;
  const Descriptor* entry = f->message_type();
  return entry->map_key()->type() == FieldDescriptor::TYPE_STRING &&
         entry->map_value()->type() == FieldDescriptor::TYPE_STRING;
}

// Whether a flag of this kind can fill the field.
bool fits(const FlagRow& flag, const FieldDescriptor* f) {
  if (flag.keyValues_) return isStringMap(f);
  if (f->is_repeated()) {
    return std::holds_alternative<std::vector<std::string>>(flag.def) && !f->is_map() &&
           f->type() == FieldDescriptor::TYPE_STRING;
  }
  return std::visit(
      [f]<typename T>(const T&) {
        if constexpr (std::is_same_v<T, std::string>) return f->type() == FieldDescriptor::TYPE_STRING;
        if constexpr (std::is_same_v<T, bool>) return f->cpp_type() == FieldDescriptor::CPPTYPE_BOOL;
        if constexpr (std::is_same_v<T, std::int32_t>) return f->cpp_type() == FieldDescriptor::CPPTYPE_INT32;
        if constexpr (std::is_same_v<T, std::int64_t>) return f->cpp_type() == FieldDescriptor::CPPTYPE_INT64;
        if constexpr (std::is_same_v<T, double>) return f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE;
        return false;  // durations and lists travel through hooks
      },
      flag.def);
}

void setString(Message& msg, std::string_view path, const std::string& value) {
  Message& holder = holderOf(msg, path);
  holder.GetReflection()->SetString(&holder, lastField(holder, path), value);
}

// Fills the field a bound flag names from its current value.
void fillFlag(Message& msg, const FlagRow& flag, const FlagDefault& value) {
  Message& holder = holderOf(msg, flag.field);
  const FieldDescriptor* f = lastField(holder, flag.field);
  const auto* r = holder.GetReflection();
  if (flag.keyValues_) {
    // An empty list leaves the map out of the request entirely.
    for (const auto& [k, v] : parseKV(std::get<std::vector<std::string>>(value))) {
      Message* entry = r->AddMessage(&holder, f);
      entry->GetReflection()->SetString(entry, f->message_type()->map_key(), k);
      entry->GetReflection()->SetString(entry, f->message_type()->map_value(), v);
    }
    return;
  }
  std::visit(
      [&]<typename T>(const T& v) {
        if constexpr (std::is_same_v<T, std::string>) r->SetString(&holder, f, v);
        if constexpr (std::is_same_v<T, bool>) r->SetBool(&holder, f, v);
        if constexpr (std::is_same_v<T, std::int32_t>) r->SetInt32(&holder, f, v);
        if constexpr (std::is_same_v<T, std::int64_t>) r->SetInt64(&holder, f, v);
        if constexpr (std::is_same_v<T, double>) r->SetDouble(&holder, f, v);
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (const auto& s : v) r->AddString(&holder, f, s);
        }
      },
      value);
}

// What the positional entries ask of the argument count: at least up to the
// last field they fill (an empty entry is an argument a hook reads, and may
// be optional), at most one per entry unless the last gathers the rest
// ("tool_names...").
struct ArgCounts {
  int least = 0;
  int most = 0;
  bool rest = false;
};

ArgCounts countArgs(const CommandRow& row) {
  ArgCounts n{.most = static_cast<int>(row.positional.size())};
  for (size_t i = 0; i < row.positional.size(); ++i) {
    if (!row.positional[i].empty()) n.least = static_cast<int>(i) + 1;
    if (row.positional[i].ends_with("...")) n.rest = true;
  }
  return n;
}

// The rule of a row that states none: one argument per entry, no more and no
// fewer (a gathering last entry takes one or more).
cli::ArgsFn fieldsRule(const CommandRow& row) {
  const int n = static_cast<int>(row.positional.size());
  return countArgs(row).rest ? cli::Args::min(n) : cli::Args::exact(n);
}

// A stated rule, tried on every count up to two past the entries.
Result<void> checkArgRule(const CommandRow& row) {
  if (!row.args) return {};
  const ArgCounts n = countArgs(row);
  const int top = n.most + 2;
  const cli::Command probe{.use = row.use};
  std::vector<int> accepted;
  for (int k = 0; k <= top; ++k) {
    if (row.args(probe, std::vector<std::string>(static_cast<size_t>(k), "x"))) accepted.push_back(k);
  }
  if (accepted.empty()) return failf("{}: the argument rule accepts no count of arguments", row.use);
  const bool acceptsAll = static_cast<int>(accepted.size()) == top + 1;
  for (int k : accepted) {
    if (k < n.least)
      return failf("{}: the argument rule accepts {} arguments, which leaves a positional field empty", row.use, k);
    // A row without entries may take anything and ignore it, as list commands do.
    if (!n.rest && k > n.most && !(n.most == 0 && acceptsAll))
      return failf("{}: the argument rule accepts {} arguments, but {} positional entries take them", row.use, k,
                   n.most);
  }
  return {};
}

// The API version travels in field 1 of the requests that carry one.
void setAPIVersion(Message& req) {
  const FieldDescriptor* f = req.GetDescriptor()->FindFieldByNumber(1);
  if (f && f->name() == "version" && f->cpp_type() == FieldDescriptor::CPPTYPE_INT32 && !f->is_repeated())
    req.GetReflection()->SetInt32(&req, f, 1);
}

}  // namespace

FlagRow flagString(std::string name, std::string def, std::string usage) {
  return makeFlag(std::move(name), std::move(def), std::move(usage));
}
FlagRow flagBool(std::string name, bool def, std::string usage) {
  return makeFlag(std::move(name), def, std::move(usage));
}
FlagRow flagInt32(std::string name, std::int32_t def, std::string usage) {
  return makeFlag(std::move(name), def, std::move(usage));
}
FlagRow flagInt64(std::string name, std::int64_t def, std::string usage) {
  return makeFlag(std::move(name), def, std::move(usage));
}
FlagRow flagFloat64(std::string name, double def, std::string usage) {
  return makeFlag(std::move(name), def, std::move(usage));
}
FlagRow flagDuration(std::string name, Duration def, std::string usage) {
  return makeFlag(std::move(name), def, std::move(usage));
}
FlagRow flagStrings(std::string name, std::string usage) {
  return makeFlag(std::move(name), std::vector<std::string>{}, std::move(usage));
}
FlagRow expectedVersion(std::string_view what, std::string field) {
  return flagInt64("version", 0, fmt::format("expected {} version", what)).to(std::move(field)).required();
}
FlagRow inheritedString(std::string name) {
  FlagRow f = makeFlag(std::move(name), std::string(), "");
  f.inherited_ = true;
  return f;
}

const FlagDefault& RowFlags::value(std::string_view name) const {
  auto it = values_.find(name);
  // A hook asking for a flag its row does not declare is a programming error
  // that every test of the command would hit at once.
  if (it == values_.end()) std::abort();
  return it->second;
}
const std::string& RowFlags::str(std::string_view name) const { return std::get<std::string>(value(name)); }
bool RowFlags::boolean(std::string_view name) const { return std::get<bool>(value(name)); }
std::int32_t RowFlags::i32(std::string_view name) const { return std::get<std::int32_t>(value(name)); }
std::int64_t RowFlags::i64(std::string_view name) const { return std::get<std::int64_t>(value(name)); }
double RowFlags::f64(std::string_view name) const { return std::get<double>(value(name)); }
Duration RowFlags::duration(std::string_view name) const { return std::get<Duration>(value(name)); }
const std::vector<std::string>& RowFlags::strings(std::string_view name) const {
  return std::get<std::vector<std::string>>(value(name));
}

// The row and the storage its flags are bound to, shared by the command and
// its handler.
struct RowState {
  CommandRow row;
  RowFlags flags;

  // Registers the row's own flags on `c`, bound to the values map (whose
  // nodes never move).
  void bind(cli::Command& c) {
    for (const FlagRow& fr : row.flags) {
      FlagDefault& v = flags.values_[fr.name] = fr.def;
      if (fr.inherited_) continue;
      cli::Flag* f = std::visit(
          [&]<typename T>(T& p) -> cli::Flag* {
            if constexpr (std::is_same_v<T, std::string>) return &c.flags.stringVarP(&p, fr.name, fr.shorthand_, p, fr.usage);
            if constexpr (std::is_same_v<T, bool>) return &c.flags.boolVarP(&p, fr.name, fr.shorthand_, p, fr.usage);
            if constexpr (std::is_same_v<T, std::int32_t>) return &c.flags.int32Var(&p, fr.name, p, fr.usage);
            if constexpr (std::is_same_v<T, std::int64_t>) return &c.flags.int64Var(&p, fr.name, p, fr.usage);
            if constexpr (std::is_same_v<T, double>) return &c.flags.float64Var(&p, fr.name, p, fr.usage);
            if constexpr (std::is_same_v<T, Duration>) return &c.flags.durationVar(&p, fr.name, p, fr.usage);
            if constexpr (std::is_same_v<T, std::vector<std::string>>) return &c.flags.stringArrayVar(&p, fr.name, p, fr.usage);
          },
          v);
      f->required = fr.required_;
      f->hidden = fr.hidden_;
      if (fr.completer) f->complete = completeFlag(*fr.completer);
    }
  }

  Result<void> run(cli::Invocation& inv, const runtimeFactory& runtime, const protoPrinter& print) {
    for (const FlagRow& fr : row.flags) {
      if (!fr.inherited_) continue;
      const cli::Flag* f = inv.cmd.findFlag(fr.name);
      flags.values_[fr.name] = f && f->value ? f->value() : std::string();
    }
    std::unique_ptr<Message> req = row.procedure.newRequest();
    setAPIVersion(*req);
    for (size_t i = 0; i < row.positional.size() && i < inv.args.size(); ++i) {
      const std::string& path = row.positional[i];
      if (path.ends_with("...")) {
        std::string_view field(path.data(), path.size() - 3);
        Message& holder = holderOf(*req, field);
        for (size_t j = i; j < inv.args.size(); ++j)
          holder.GetReflection()->AddString(&holder, lastField(holder, field), inv.args[j]);
      } else if (!path.empty()) {
        setString(*req, path, inv.args[i]);
      }
    }
    for (const FlagRow& fr : row.flags) {
      if (fr.field.empty()) continue;
      if (fr.presence == Presence::WhenGiven && !inv.changed(fr.name)) continue;
      fillFlag(*req, fr, flags.values_[fr.name]);
    }

    RowCall call{.inv = inv, .flags = flags, .request = *req, .print = print};
    if (row.before) TRY_VOID(row.before(call));
    TRY(RuntimeHandle rt, runtime(inv));
    call.rt = &rt;
    if (!row.idempotencyKeyField.empty()) {
      std::string key = rt.runtime->IdempotencyKey;
      if (key.empty()) {
        TRY(key, newUUIDv4());
      }
      setString(*req, row.idempotencyKeyField, key);
    }
    if (row.after) TRY_VOID(row.after(call));

    Context ctx = row.timeout ? rt.ctx.withTimeout(*row.timeout) : rt.ctx;
    // A list answer that only gets printed is printed from its body, one
    // record at a time, never decoded as a whole.
    const Descriptor* listType = row.procedure.response ? row.procedure.response() : nullptr;
    if (!row.respond && print.listBody && output::listField(listType) != nullptr) {
      std::optional<std::string> body;
      Result<std::unique_ptr<Message>> resp = nullptr;
      TRY_VOID(rt.runtime->keepingListAnswer(body, [&]() -> Result<void> {
        resp = row.procedure.call(*rt.runtime, ctx, *req);
        return {};
      }));
      if (!resp) {
        if (row.onCallError) return row.onCallError(call, resp.error());
        return std::unexpected(resp.error());
      }
      if (body) return print.listBody(inv.out, listType, *body);
      Message& answer = **resp;
      keepUntilExit(std::move(*resp));
      return print(inv.out, answer);
    }
    auto resp = row.procedure.call(*rt.runtime, ctx, *req);
    if (!resp) {
      if (row.onCallError) return row.onCallError(call, resp.error());
      return std::unexpected(resp.error());
    }
    Message& answer = **resp;
    keepUntilExit(std::move(*resp));
    if (row.respond) return row.respond(call, answer);
    return print(inv.out, answer);
  }

  // A row is the whole of its command: once the answer is handled the
  // process ends. Freeing a large answer record by record before that was a
  // sixth of the CPU of a 10,000-bot listing, so the answer is left to the
  // process's end, reachable from here (leak checkers see no leak).
  static void keepUntilExit(std::unique_ptr<Message> answer) {
    static auto* kept = new std::vector<std::unique_ptr<Message>>;
    kept->push_back(std::move(answer));
  }
};

Result<void> checkRowBindings(const CommandRow& row) {
  const Descriptor* d = row.procedure.request ? row.procedure.request() : nullptr;
  if (d == nullptr || !row.procedure.call) return failf("{}: no procedure", row.use);
  TRY_VOID(checkArgRule(row));
  auto wrap = [&](const std::string& what, const Error& e) { return failf("{}: {}: {}", row.use, what, e.text()); };
  for (size_t i = 0; i < row.positional.size(); ++i) {
    std::string_view path = row.positional[i];
    if (path.empty()) continue;
    bool rest = path.ends_with("...");
    if (rest && i + 1 != row.positional.size()) return failf("{}: {} is not the last argument", row.use, path);
    if (rest) path.remove_suffix(3);
    auto f = lookupPath(d, path);
    if (!f) return wrap(std::string(path), f.error());
    if ((*f)->is_repeated() != rest || (*f)->type() != FieldDescriptor::TYPE_STRING)
      return failf("{}: argument field {} is not a {} field", row.use, path, rest ? "repeated text" : "text");
  }
  for (const FlagRow& fr : row.flags) {
    if (!fr.shorthand_.empty() && !std::holds_alternative<std::string>(fr.def) && !std::holds_alternative<bool>(fr.def))
      return failf("{}: --{}: shorthands are for text and boolean flags", row.use, fr.name);
    if (fr.field.empty()) continue;
    auto f = lookupPath(d, fr.field);
    if (!f) return wrap("--" + fr.name, f.error());
    if (!fits(fr, *f)) return failf("{}: --{} cannot fill {} ({})", row.use, fr.name, fr.field, (*f)->type_name());
    if (fr.presence == Presence::WhenGiven && !(*f)->has_presence())
      return failf("{}: --{} is sent only when given, but {} has no presence", row.use, fr.name, fr.field);
  }
  if (!row.idempotencyKeyField.empty()) {
    auto f = lookupPath(d, row.idempotencyKeyField);
    if (!f) return wrap(row.idempotencyKeyField, f.error());
  }
  return {};
}

cli::Command rowCmd(CommandRow row, const CommandEnv& env) {
  auto state = std::make_shared<RowState>();
  state->row = std::move(row);
  const CommandRow& r = state->row;
  cli::Command c{.use = r.use,
                 .aliases = r.aliases,
                 .short_ = r.short_,
                 .long_ = r.long_,
                 .example = r.example,
                 .args = r.args ? r.args : fieldsRule(r),
                 .run = [state, runtime = env.runtime, print = env.print](cli::Invocation& inv) {
                   return state->run(inv, runtime, print);
                 }};
  state->bind(c);
  if (!r.completeArgs.empty()) c.complete = completeArgs(r.completeArgs);
  c.checkDeclaration = [state] { return checkRowBindings(state->row); };
  c.state = state;
  return c;
}

void addRows(cli::Command& group, const CommandEnv& env, std::initializer_list<CommandRow> rows) {
  for (const CommandRow& row : rows) group.add(rowCmd(row, env));
}

}  // namespace kelvo::cmd

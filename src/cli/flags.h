#pragma once
// Flags with the semantics of Go's pflag: long names, one-letter shorthands,
// typed values bound to caller-owned storage, a record of whether each flag was
// given on the command line, hidden and required marks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/duration.h"
#include "core/error.h"

namespace kelvo::cli {

enum class FlagType { String, Bool, Int32, Int64, Float64, Duration, StringArray };

struct Command;

// Shell completion candidates for a command's next positional argument or a
// flag's value: "value" or "value\tdescription" lines, and the directive bits
// the shell scripts understand (see completion.h).
struct Completions {
  std::vector<std::string> values;
  int directive = 0;
};
// The candidates for a flag's value, given the partial value typed so far;
// the command's flags are parsed by then, so it may read the global ones.
using FlagCompleteFn = std::function<Completions(Command&, const std::string& toComplete)>;

struct Flag {
  std::string name;
  std::string shorthand;    // one letter, or empty
  std::string usage;
  FlagType type = FlagType::String;
  std::string defValue;     // default in text form, as help shows it
  std::string noOptDefVal;  // value taken when given without one ("true" for bools)
  bool hidden = false;
  bool required = false;
  bool changed = false;     // given on the command line (even with the default value)

  // Parses the text into the bound storage. The error is the type parser's own
  // text ("strconv.ParseInt: parsing \"x\": invalid syntax"); the parser wraps it.
  std::function<Result<void>(std::string_view)> set;
  // The current value in text form.
  std::function<std::string()> value;
  // For string arrays: the first Set replaces the default, later ones append.
  bool arrayTouched = false;
  // Completion of the flag's value; empty: file names.
  FlagCompleteFn complete;
};

class FlagSet {
 public:
  // Each binder stores the default into *p and registers the flag. The storage
  // must outlive the command (the usual pattern is a shared flag record that
  // the command's run function also holds).
  Flag& stringVar(std::string* p, std::string name, std::string def, std::string usage);
  Flag& stringVarP(std::string* p, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& boolVar(bool* p, std::string name, bool def, std::string usage);
  Flag& boolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& int32Var(int32_t* p, std::string name, int32_t def, std::string usage);
  Flag& int64Var(int64_t* p, std::string name, int64_t def, std::string usage);
  Flag& float64Var(double* p, std::string name, double def, std::string usage);
  Flag& durationVar(Duration* p, std::string name, Duration def, std::string usage);
  Flag& stringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def, std::string usage);

  Flag* lookup(std::string_view name);
  const Flag* lookup(std::string_view name) const;
  Flag* lookupShorthand(char c);
  const Flag* lookupShorthand(char c) const;

  // Registers a flag whose set/value functions the caller provides (flags
  // with their own storage, such as the automatic --help).
  Flag& addFlag(Flag f) { return add(std::move(f)); }

  // Flags in the order they were defined.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }
  bool empty() const { return flags_.empty(); }

 private:
  Flag& add(Flag f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace kelvo::cli

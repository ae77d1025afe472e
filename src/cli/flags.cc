/*
 * Ties typed command-line flags to variables owned by the caller. Each binder writes the default
 * into the variable, builds a Flag through base and add, and gives it two closures: one that
 * parses text into the variable and one that turns it back into text. The rest of the program can
 * therefore handle flags of different types through text alone. The closures keep the raw pointer,
 * so the variable must stay in place for as long as the flag is used.
 */
#include "cli/flags.h"

#include "cli/strconv.h"

namespace kelvo::cli {
namespace {

// A field of encoding/csv's writer: quoted when it holds a comma, a quote or
// a line break, or starts with a space.
std::string csvField(const std::string& f) {
  // An empty field stays unquoted, and a leading tab counts like a leading space.
  bool quote = !f.empty() && (f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t');
  if (!quote) return f;
  std::string out = "\"";
  for (char c : f) {
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The text form of a string array, as help shows its default: [a,b].
std::string arrayText(const std::vector<std::string>& v) {
  // Quoting keeps items apart: the values a and b,c show as [a,"b,c"], and an empty array shows as
  // [].
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += csvField(v[i]);
  }
  return out + "]";
}

// Fills in the descriptive fields only; set and value stay empty until the binder assigns them.
// noOptDefVal also stays empty, which tells the parser that the flag needs a value.
Flag base(std::string name, std::string shorthand, std::string usage, FlagType type, std::string def) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = std::move(shorthand);
  f.usage = std::move(usage);
  f.type = type;
  f.defValue = std::move(def);
  return f;
}

}  // namespace

// Each flag has its own allocation, so the returned reference stays valid when the vector grows.
// Names are not checked for duplicates; lookups return the one defined first.
Flag& FlagSet::add(Flag f) {
  flags_.push_back(std::make_unique<Flag>(std::move(f)));
  return *flags_.back();
}

Flag& FlagSet::stringVar(std::string* p, std::string name, std::string def, std::string usage) {
  return stringVarP(p, std::move(name), "", std::move(def), std::move(usage));
}

Flag& FlagSet::stringVarP(std::string* p, std::string name, std::string shorthand, std::string def,
                          std::string usage) {
  *p = def;
  Flag& f = add(base(std::move(name), std::move(shorthand), std::move(usage), FlagType::String, def));
  // Any text is accepted as it stands, including an empty string, so this setter has no parse
  // error to report.
  f.set = [p](std::string_view s) -> Result<void> {
    *p = std::string(s);
    return {};
  };
  f.value = [p] { return *p; };
  return f;
}

Flag& FlagSet::boolVar(bool* p, std::string name, bool def, std::string usage) {
  return boolVarP(p, std::move(name), "", def, std::move(usage));
}

Flag& FlagSet::boolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage) {
  *p = def;
  Flag& f = add(base(std::move(name), std::move(shorthand), std::move(usage), FlagType::Bool, def ? "true" : "false"));
  // Lets the bare flag mean true. Because of it the parser never takes the next word, so turning
  // the flag off needs the "--name=false" form.
  f.noOptDefVal = "true";
  f.set = [p](std::string_view s) -> Result<void> {
    // Parsing into a local first leaves the caller's variable unchanged when the text is invalid;
    // the numeric and duration binders do the same.
    TRY(bool v, parseBool(s));
    *p = v;
    return {};
  };
  f.value = [p] { return std::string(*p ? "true" : "false"); };
  return f;
}

Flag& FlagSet::int32Var(int32_t* p, std::string name, int32_t def, std::string usage) {
  *p = def;
  Flag& f = add(base(std::move(name), "", std::move(usage), FlagType::Int32, std::to_string(def)));
  f.set = [p](std::string_view s) -> Result<void> {
    // The width of 32 is passed along because the cast below relies on the parsed number fitting
    // in an int32_t.
    TRY(int64_t v, parseInt(s, 32));
    *p = static_cast<int32_t>(v);
    return {};
  };
  f.value = [p] { return std::to_string(*p); };
  return f;
}

Flag& FlagSet::int64Var(int64_t* p, std::string name, int64_t def, std::string usage) {
  *p = def;
  Flag& f = add(base(std::move(name), "", std::move(usage), FlagType::Int64, std::to_string(def)));
  f.set = [p](std::string_view s) -> Result<void> {
    TRY(int64_t v, parseInt(s, 64));
    *p = v;
    return {};
  };
  f.value = [p] { return std::to_string(*p); };
  return f;
}

Flag& FlagSet::float64Var(double* p, std::string name, double def, std::string usage) {
  *p = def;
  // The default and the current value go through the same formatter, so equal numbers have equal
  // text.
  Flag& f = add(base(std::move(name), "", std::move(usage), FlagType::Float64, formatFloat(def)));
  f.set = [p](std::string_view s) -> Result<void> {
    TRY(double v, parseFloat(s));
    *p = v;
    return {};
  };
  f.value = [p] { return formatFloat(*p); };
  return f;
}

Flag& FlagSet::durationVar(Duration* p, std::string name, Duration def, std::string usage) {
  *p = def;
  // The default is kept in formatted form, the same form that value() gives, rather than as the
  // text someone might type.
  Flag& f = add(base(std::move(name), "", std::move(usage), FlagType::Duration, formatDuration(def)));
  f.set = [p](std::string_view s) -> Result<void> {
    TRY(Duration v, parseDuration(s));
    *p = v;
    return {};
  };
  f.value = [p] { return formatDuration(*p); };
  return f;
}

Flag& FlagSet::stringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                              std::string usage) {
  *p = def;
  Flag& f = add(base(std::move(name), "", std::move(usage), FlagType::StringArray, arrayText(def)));
  Flag* self = &f;  // stable: flags are held by unique_ptr
  f.set = [p, self](std::string_view s) -> Result<void> {
    // One value per occurrence, never split; the first replaces the default.
    if (!self->arrayTouched) {
      p->clear();
      self->arrayTouched = true;
    }
    p->emplace_back(s);
    return {};
  };
  f.value = [p] { return arrayText(*p); };
  return f;
}

// A linear search in definition order, exact in letter case; null means that this set has no such
// flag, and parent commands are not consulted.
Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::lookupShorthand(char c) {
  for (auto& f : flags_) {
    // Testing the length first avoids reading the first character of an empty shorthand and skips
    // flags that have none.
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::lookupShorthand(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

}  // namespace kelvo::cli

#include "cli/options.h"

#include <iostream>

#include "util/text.h"

namespace cli {

std::string multiFlag::String() const { return util::Join(Values, ", "); }

bool parseBool(const std::string& s, bool* out) {
  static const std::vector<std::string> truths = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string> falsehoods = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto& t : truths) {
    if (s == t) {
      *out = true;
      return true;
    }
  }
  for (const auto& f : falsehoods) {
    if (s == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

void FlagSet::String(const std::string& name, std::string* target) {
  options_[name] = Option{Type::Text, target, nullptr, nullptr};
}

void FlagSet::Bool(const std::string& name, bool* target) {
  options_[name] = Option{Type::Switch, nullptr, target, nullptr};
}

void FlagSet::Multi(const std::string& name, multiFlag* target) {
  options_[name] = Option{Type::Repeat, nullptr, nullptr, target};
}

FlagSet::Parsed FlagSet::Parse(const std::vector<std::string>& args) const {
  Parsed result;
  auto fail = [&result](std::string message) {
    result.Kind = Outcome::Error;
    result.Message = std::move(message);
    return result;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is positional too
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    auto it = options_.find(name);
    if (it == options_.end()) {
      if (name == "help" || name == "h") {
        result.Kind = Outcome::Help;
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }
    const Option& opt = it->second;
    if (opt.Kind == Type::Switch) {
      if (!hasValue) {
        *opt.Switch = true;
        continue;
      }
      bool b;
      if (!parseBool(value, &b)) {
        return fail("invalid boolean value " + util::Quote(value) + " for -" + name + ": parse error");
      }
      *opt.Switch = b;
      continue;
    }
    // A value may be the next argument even when it begins with a dash.
    if (!hasValue) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (opt.Kind == Type::Text) {
      *opt.Text = value;
    } else {
      opt.Repeat->Set(value);
    }
  }
  result.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::expected<std::vector<std::string>, int> ParseCommandLine(const FlagSet& flags,
                                                              const std::vector<std::string>& args,
                                                              const std::function<void()>& usage) {
  FlagSet::Parsed parsed = flags.Parse(args);
  switch (parsed.Kind) {
    case FlagSet::Outcome::Ok:
      break;
    case FlagSet::Outcome::Help:
      usage();
      return std::unexpected(0);
    case FlagSet::Outcome::Error:
      std::cerr << parsed.Message << '\n';
      usage();
      return std::unexpected(2);
  }
  return std::move(parsed.Positional);
}

}  // namespace cli

#pragma once
// The option syntax shared by check, graph and lsp: one or two leading
// dashes, a value after "=" or as the next argument, switches with an
// optional "=" truth value, and parsing that stops at the first argument that
// is not an option or after "--". Messages use the wording users of Go-style
// tools know ("flag provided but not defined: -x").

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cli {

// The value of a repeatable option: every occurrence appends, repeats
// included. It counts as given as soon as the option occurs, even with an
// empty value.
struct multiFlag {
  std::vector<std::string> Values;

  void Set(const std::string& v) { Values.push_back(v); }
  bool Given() const { return !Values.empty(); }
  // The values joined with ", ".
  std::string String() const;
};

// Go's strconv.ParseBool: 1, t, T, TRUE, true, True and their false twins.
bool parseBool(const std::string& s, bool* out);

class FlagSet {
 public:
  void String(const std::string& name, std::string* target);
  void Bool(const std::string& name, bool* target);
  void Multi(const std::string& name, multiFlag* target);

  enum class Outcome { Ok, Help, Error };

  struct Parsed {
    Outcome Kind = Outcome::Ok;
    std::string Message;                 // for Error: the one-line problem
    std::vector<std::string> Positional;  // for Ok: everything after the options
  };

  // Sets the targets from args. Values seen before a problem stay set.
  Parsed Parse(const std::vector<std::string>& args) const;

 private:
  enum class Type { Text, Switch, Repeat };
  struct Option {
    Type Kind;
    std::string* Text = nullptr;
    bool* Switch = nullptr;
    multiFlag* Repeat = nullptr;
  };
  std::map<std::string, Option> options_;
};

// Parses args and returns the positional arguments, or the status the
// command must end with at once: 0 after help (-h, -help, --help) ran usage,
// 2 after an option error was written to standard error (the message and a
// line feed) followed by usage.
std::expected<std::vector<std::string>, int> ParseCommandLine(const FlagSet& flags,
                                                              const std::vector<std::string>& args,
                                                              const std::function<void()>& usage);

}  // namespace cli

// Security rules. Script lines are read by a small shell lexer that knows
// quotes, expansions, command substitution and pipelines: enough to tell a
// value passed as data from one the shell (or an interpreter) runs as code.
// Content is judged where it is written (the raw job bodies), so a template
// is reported once, at its own lines, not again for every job extending it.

#include "linter/security.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "linter/rules.h"
#include "util/text.h"

namespace linter {

namespace {

using model::Value;

// ---- Data ----------------------------------------------------------------

// CI_COMMIT_REF_SLUG and CI_COMMIT_SHA-like values are left out: GitLab
// reduces the slug to a-z, 0-9 and '-', and the SHAs are hexadecimal.
// Target branch names are left out too: only existing branches of the
// project can be a target.
const std::vector<std::string_view> kAttacker = {
    "CI_COMMIT_AUTHOR",
    "CI_COMMIT_BRANCH",
    "CI_COMMIT_DESCRIPTION",
    "CI_COMMIT_MESSAGE",
    "CI_COMMIT_REF_NAME",
    "CI_COMMIT_TAG",
    "CI_COMMIT_TAG_MESSAGE",
    "CI_COMMIT_TITLE",
    "CI_EXTERNAL_PULL_REQUEST_SOURCE_BRANCH_NAME",
    "CI_MERGE_REQUEST_DESCRIPTION",
    "CI_MERGE_REQUEST_SOURCE_BRANCH_NAME",
    "CI_MERGE_REQUEST_TITLE",
    "GITLAB_USER_NAME",
};

constexpr std::string_view kSecurityCodes[] = {"GL054", "GL055", "GL056", "GL057", "GL058",
                                               "GL059", "GL060", "GL061", "GL062"};

struct scored {
  std::string_view Code;
  std::string_view Score;
};
// GitHub ranks 9.0 and above critical, 7.0 to 8.9 high, 4.0 to 6.9 medium
// and below that low.
constexpr scored kScores[] = {
    {"GL054", "9.0"}, {"GL055", "5.0"}, {"GL056", "4.0"}, {"GL057", "3.0"}, {"GL058", "7.5"},
    {"GL059", "8.0"}, {"GL060", "6.5"}, {"GL061", "6.0"}, {"GL062", "5.5"},
};

// Asked of every word of every script line: a scan of a few short names
// beats a tree.
bool shell(std::string_view tool) {
  static constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "dash", "ksh", "ash", "mksh", "fish"};
  return std::find(std::begin(kShells), std::end(kShells), tool) != std::end(kShells);
}

// Interpreters and the options after which their next argument is code.
bool evaluates(std::string_view tool, std::string_view flag) {
  static const RE2 python(R"(python[0-9.]*)");
  if (RE2::FullMatch(tool, python)) return flag == "-c";
  if (tool == "perl") return flag == "-e" || flag == "-E";
  if (tool == "ruby") return flag == "-e";
  if (tool == "node" || tool == "nodejs") return flag == "-e" || flag == "--eval" || flag == "-p" || flag == "--print";
  if (tool == "php") return flag == "-r";
  if (tool == "pwsh" || tool == "powershell") return flag == "-c" || flag == "-Command" || flag == "-command";
  return false;
}

bool interpreter(std::string_view tool) {
  static const RE2 python(R"(python[0-9.]*)");
  // The pattern only ever matches after this prefix, and most words are not.
  return shell(tool) || (tool.starts_with("python") && RE2::FullMatch(tool, python)) || tool == "perl" ||
         tool == "ruby" || tool == "node" || tool == "nodejs" || tool == "php";
}

std::string_view baseName(std::string_view word) {
  size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// ---- Shell lexer ------------------------------------------------------------

struct Word {
  std::string Text;                  // quotes removed, expansions as written
  std::vector<std::string> Refs;     // variables expanded in it, nested substitutions included
  std::vector<std::string> Runs;     // commands run inside its substitutions
};

struct Command {
  std::vector<Word> Words;
  int Pipeline = 0;  // commands joined by '|' share the number
  size_t Head = 0;   // the word the shell runs (see commandIndex); Words.size() when none
};

size_t commandIndex(const std::vector<Word>& words);

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Command> Run() {
    list(0);
    return std::move(out_);
  }

 private:
  bool at(size_t k, char c) const { return k < s_.size() && s_[k] == c; }

  // Commands up to close (0: the end of the text), appended to out_.
  void list(char close) {
    Command cur;
    Word w;
    bool inWord = false;
    int pipeline = ++pipelines_;
    // Inside [[ ]] and (( )) the operators && || ( ) < > belong to the
    // test or the arithmetic, not to the command list.
    const char* opaqueEnd = nullptr;
    auto endWord = [&] {
      if (inWord) {
        if (opaqueEnd == nullptr && (w.Text == "[[" || w.Text == "((")) {
          opaqueEnd = w.Text == "[[" ? "]]" : "))";
        } else if (opaqueEnd != nullptr && w.Text == opaqueEnd) {
          opaqueEnd = nullptr;
        }
        // One allocation for the words of most commands, not a doubling
        // for each of the first few.
        if (cur.Words.empty()) cur.Words.reserve(8);
        cur.Words.push_back(std::move(w));
      }
      w = {};
      inWord = false;
    };
    auto endCommand = [&](bool pipe) {
      endWord();
      if (!cur.Words.empty()) {
        cur.Pipeline = pipeline;
        cur.Head = commandIndex(cur.Words);
        out_.push_back(std::move(cur));
      }
      cur = {};
      if (!pipe) pipeline = ++pipelines_;
    };
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (close != 0 && c == close) {
        ++i_;
        endCommand(false);
        return;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        endWord();
        ++i_;
      } else if (c == '#' && !inWord) {
        i_ = s_.size();
      } else if (opaqueEnd != nullptr && c != ';' && c != '\n' && c != '$' && c != '"' && c != '\'' && c != '`' &&
                 c != '\\' && (c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>')) {
        w.Text += c;
        ++i_;
        inWord = true;
      } else if (c == '(' && at(i_ + 1, '(') && !inWord && opaqueEnd == nullptr) {
        w.Text = "((";
        i_ += 2;
        inWord = true;
        endWord();
      } else if (c == ';' || c == '\n' || c == '(' || c == ')') {
        endCommand(false);
        ++i_;
      } else if (c == '&') {
        endCommand(false);
        i_ += at(i_ + 1, '&') ? 2 : 1;
      } else if (c == '|') {
        if (at(i_ + 1, '|')) {
          endCommand(false);
          i_ += 2;
        } else {
          endCommand(true);
          i_ += at(i_ + 1, '&') ? 2 : 1;
        }
      } else if ((c == '<' || c == '>') && at(i_ + 1, '(')) {
        i_ += 2;
        w.Text += "<(";
        nested(w, ')');
        inWord = true;
      } else if (c == '\\') {
        if (i_ + 1 < s_.size()) w.Text += s_[i_ + 1];
        i_ += 2;
        inWord = true;
      } else if (c == '\'') {
        size_t end = s_.find('\'', i_ + 1);
        if (end == std::string_view::npos) end = s_.size();
        w.Text += s_.substr(i_ + 1, end - i_ - 1);
        i_ = end + 1;
        inWord = true;
      } else if (c == '"') {
        ++i_;
        doubleQuoted(w);
        inWord = true;
      } else if (c == '$') {
        dollar(w);
        inWord = true;
      } else if (c == '`') {
        ++i_;
        w.Text += '`';
        nested(w, '`');
        inWord = true;
      } else {
        // A run of characters none of the branches above would take goes in
        // at once.
        size_t end = i_ + 1;
        while (end < s_.size() && !stopsWord(s_[end])) ++end;
        w.Text.append(s_.substr(i_, end - i_));
        i_ = end;
        inWord = true;
      }
    }
    endCommand(false);
  }

  // The characters that end a run of plain word characters: blanks,
  // operators, quotes, expansions (and the closers of nested lists, which
  // are among them).
  static bool stopsWord(char c) {
    static constexpr auto kTable = [] {
      std::array<bool, 256> t{};
      for (unsigned char x : std::string_view(" \t\r\n;()&|<>\\'\"$`")) t[x] = true;
      return t;
    }();
    return kTable[static_cast<unsigned char>(c)];
  }

  void doubleQuoted(Word& w) {
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size()) {
        w.Text += s_[i_ + 1];
        i_ += 2;
      } else if (c == '$') {
        dollar(w);
      } else if (c == '`') {
        ++i_;
        w.Text += '`';
        nested(w, '`');
      } else {
        w.Text += c;
        ++i_;
      }
    }
    ++i_;
  }

  // At a '$': a variable, a command substitution or arithmetic.
  void dollar(Word& w) {
    if (at(i_ + 1, '(') && at(i_ + 2, '(')) {
      size_t end = s_.find("))", i_ + 3);
      end = end == std::string_view::npos ? s_.size() : end + 2;
      w.Text += s_.substr(i_, end - i_);
      i_ = end;
      return;
    }
    if (at(i_ + 1, '(')) {
      i_ += 2;
      w.Text += "$(";
      nested(w, ')');
      return;
    }
    if (at(i_ + 1, '{')) {
      size_t end = s_.find('}', i_ + 2);
      end = end == std::string_view::npos ? s_.size() : end;
      std::string_view inner = s_.substr(i_ + 2, end - i_ - 2);
      // ${#X} is a length and ${!X} an indirection: neither is X's text.
      std::string name = leadingName(inner);
      if (!name.empty()) w.Refs.push_back(name);
      w.Text += s_.substr(i_, std::min(end + 1, s_.size()) - i_);
      i_ = end + 1;
      return;
    }
    std::string name = leadingName(s_.substr(i_ + 1));
    if (!name.empty()) w.Refs.push_back(name);
    w.Text += '$';
    w.Text += name;
    i_ += 1 + name.size();
  }

  static std::string leadingName(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_')) ++n;
    if (n == 0 || std::isdigit(static_cast<unsigned char>(s[0]))) return "";
    return std::string(s.substr(0, n));
  }

  // A substitution: its commands are lexed (and judged) in their own right,
  // and what they expand and run is carried into the word holding it,
  // because its output becomes part of that word. printf %q quotes for the
  // shell, so what it prints is data again.
  void nested(Word& w, char close) {
    size_t first = out_.size();
    list(close);
    for (size_t k = first; k < out_.size(); ++k) {
      const Command& cmd = out_[k];
      bool quoting = false;
      if (!cmd.Words.empty() && baseName(cmd.Words[0].Text) == "printf") {
        for (const Word& x : cmd.Words) quoting = quoting || x.Text.find("%q") != std::string::npos;
      }
      for (const Word& x : cmd.Words) {
        if (!quoting) w.Refs.insert(w.Refs.end(), x.Refs.begin(), x.Refs.end());
        w.Runs.insert(w.Runs.end(), x.Runs.begin(), x.Runs.end());
      }
      if (!cmd.Words.empty()) w.Runs.emplace_back(baseName(cmd.Words[0].Text));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int pipelines_ = 0;
  std::vector<Command> out_;
};

// NAME=, NAME+=, NAME[index]= and NAME[index]+=: the words a shell takes as
// assignments (a scanner: every word of every script line passes here).
bool isAssignment(std::string_view text) {
  auto nameStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto nameChar = [&](char c) { return nameStart(c) || (c >= '0' && c <= '9'); };
  if (text.empty() || !nameStart(text[0])) return false;
  size_t k = 1;
  while (k < text.size() && nameChar(text[k])) ++k;
  if (k < text.size() && text[k] == '[') {
    const size_t close = text.find(']', k + 1);
    if (close == std::string_view::npos) return false;
    k = close + 1;
  }
  if (k < text.size() && text[k] == '+') ++k;
  return k < text.size() && text[k] == '=';
}

// The index of the word the shell runs, past assignments, redirections and
// the words that only prefix another command; words.size() when none.
size_t commandIndex(const std::vector<Word>& words) {
  static const std::set<std::string_view> prefixes = {"!",    "if",   "then",    "else",  "elif",  "do",
                                                      "while", "until", "time",   "exec",  "command", "nohup",
                                                      "sudo", "env",  "{"};
  static const RE2 redirect(R"(^[0-9]*(<|>|>>|<<|&>|>&)$)");
  static const RE2 redirectWithTarget(R"(^[0-9]*(<|>|>>|&>|>&).+)");
  // Both forms of redirection start with digits, if any, then <, > or &;
  // most words are spared the patterns.
  auto mayRedirect = [](const std::string& t) {
    const size_t at = t.find_first_not_of("0123456789");
    return at != std::string::npos && (t[at] == '<' || t[at] == '>' || t[at] == '&');
  };
  size_t k = 0;
  bool prefixed = false;
  while (k < words.size()) {
    const std::string& t = words[k].Text;
    const bool redirection = mayRedirect(t);
    if (isAssignment(t) || (redirection && RE2::FullMatch(t, redirectWithTarget))) {
      ++k;
    } else if (redirection && RE2::FullMatch(t, redirect)) {
      k += 2;
    } else if (prefixes.contains(t)) {
      prefixed = true;
      ++k;
    } else if (prefixed && t.starts_with('-') && words[k].Refs.empty()) {
      ++k;  // sudo -E, env -i
    } else {
      break;
    }
  }
  return std::min(k, words.size());
}

// ---- Script lines -----------------------------------------------------------

struct ScriptLine {
  int Line = 0;
  std::string Text;
};

// The lines of a script item: a block scalar's text starts on the line after
// its indicator; lines ending in a backslash continue on the next one.
void scriptLines(const Value& item, std::vector<ScriptLine>& out) {
  if (item.IsSequence()) {
    for (const Value& v : item.Items()) scriptLines(v, out);
    return;
  }
  if (!item.IsString()) return;
  const std::string_view text = item.Text();
  const bool block = text.find('\n') != std::string_view::npos;
  int line = item.Line() + (block ? 1 : 0);
  std::string pending;
  int pendingLine = 0;
  for (size_t start = 0; start <= text.size(); ++line) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view l = text.substr(start, end - start);
    start = end + 1;
    if (pending.empty()) pendingLine = line;
    if (!l.empty() && l.back() == '\\') {
      l.remove_suffix(1);
      pending.append(l).push_back(' ');
      continue;
    }
    pending.append(l);
    if (!util::TrimSpace(pending).empty()) out.push_back({pendingLine, std::move(pending)});
    pending.clear();
  }
  if (!util::TrimSpace(pending).empty()) out.push_back({pendingLine, pending});
}

// ---- Injection --------------------------------------------------------------

// Variable name → the attacker-controlled variable its value comes from.
using Aliases = std::map<std::string, std::string>;

bool expandedByGitLab(const Value& v) {
  if (!v.IsMapping()) return true;
  const Value* expand = v.Find("expand");
  return expand == nullptr || !(expand->IsBool() && !expand->AsBool());
}

const Value* variableValue(const Value& v) { return v.IsMapping() ? v.Find("value") : &v; }

std::string attackerIn(const std::string& text) {
  static const RE2 ref(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*))");
  re2::StringPiece in(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&in, ref, &name)) {
    if (std::binary_search(kAttacker.begin(), kAttacker.end(), name)) return name;
  }
  return "";
}

void addAliases(const model::VarMap& vars, Aliases& aliases) {
  for (const auto& [name, v] : vars) {
    if (!expandedByGitLab(v)) continue;
    const Value* value = variableValue(v);
    if (value == nullptr || !value->IsString()) continue;
    if (std::string source = attackerIn(value->Text()); !source.empty()) aliases[name] = source;
  }
}

// How a name shows in a message: the variable, and for an alias where its
// value comes from.
std::string describe(const std::string& name, const Aliases& aliases) {
  if (std::binary_search(kAttacker.begin(), kAttacker.end(), name)) return "$" + name;
  return "$" + name + " (set from $" + aliases.at(name) + ")";
}

bool tainted(const std::string& name, const Aliases& aliases) {
  return std::binary_search(kAttacker.begin(), kAttacker.end(), name) || aliases.contains(name);
}

const std::string* firstTainted(const Word& w, const Aliases& aliases) {
  for (const auto& r : w.Refs) {
    if (tainted(r, aliases)) return &r;
  }
  return nullptr;
}

// Where a command runs a tainted value as code: the variable and how.
struct Injection {
  std::string Name;
  std::string How;
};

std::optional<Injection> injectionIn(const std::vector<Command>& cmds, const Aliases& aliases) {
  for (size_t c = 0; c < cmds.size(); ++c) {
    const auto& words = cmds[c].Words;
    const size_t ci = cmds[c].Head;
    if (ci >= words.size()) continue;
    if (const std::string* r = firstTainted(words[ci], aliases)) {
      return Injection{*r, "expanded as the command to run"};
    }
    const std::string_view tool = baseName(words[ci].Text);
    if (tool == "eval" || tool == "source" || tool == ".") {
      for (size_t k = ci + 1; k < words.size(); ++k) {
        if (const std::string* r = firstTainted(words[k], aliases)) {
          return Injection{*r, "run as shell code by '" + std::string(tool) + "'"};
        }
      }
    }
    // A shell or an interpreter anywhere in the command (sudo, docker run,
    // timeout and the like in front) with its code option.
    // Only the code argument counts: the words after it are the script's
    // own arguments ($0, $1, sys.argv), which is the safe way to pass data.
    for (size_t k = ci; k < words.size(); ++k) {
      const std::string_view t = baseName(words[k].Text);
      const bool runsShell = shell(t) || t == "su";
      if (!runsShell && !interpreter(t)) continue;
      for (size_t f = k + 1; f < words.size(); ++f) {
        const std::string& flag = words[f].Text;
        const bool code = runsShell ? (flag.size() >= 2 && flag[0] == '-' && flag[1] != '-' &&
                                       flag.find('c') != std::string::npos)
                                    : evaluates(t, flag);
        if (!code) continue;
        size_t a = f + 1;
        while (a < words.size() && words[a].Text.starts_with('-') && words[a].Refs.empty()) ++a;
        if (a < words.size()) {
          if (const std::string* r = firstTainted(words[a], aliases)) {
            return Injection{*r, "expanded into the code of '" + std::string(t) + " " + flag + "'"};
          }
        }
        break;
      }
    }
    // ssh hands its command words to the remote user's shell as one line.
    if (tool == "ssh") {
      static const std::string withArgument = "bcDEeFIiJLlmOopQRSWw";
      size_t k = ci + 1;
      while (k < words.size() && words[k].Text.size() > 1 && words[k].Text[0] == '-') {
        const std::string& o = words[k].Text;
        k += (o.size() == 2 && withArgument.find(o[1]) != std::string::npos) ? 2 : 1;
      }
      for (size_t a = k + 1; a < words.size(); ++a) {
        if (const std::string* r = firstTainted(words[a], aliases)) {
          return Injection{*r, "run by the remote shell of 'ssh'"};
        }
      }
    }
    // A tainted value written into a pipe that ends in a shell.
    for (size_t d = c + 1; d < cmds.size() && cmds[d].Pipeline == cmds[c].Pipeline; ++d) {
      const auto& next = cmds[d].Words;
      const size_t ni = cmds[d].Head;
      if (ni >= next.size() || !interpreter(baseName(next[ni].Text))) continue;
      bool withCode = false;
      for (size_t f = ni + 1; f < next.size(); ++f) {
        withCode = withCode || (next[f].Text.size() > 1 && next[f].Text[0] == '-' &&
                                (next[f].Text.find('c') != std::string::npos ||
                                 evaluates(baseName(next[ni].Text), next[f].Text)));
      }
      if (withCode) continue;
      for (const Word& w : words) {
        if (const std::string* r = firstTainted(w, aliases)) {
          return Injection{*r, "piped into '" + std::string(baseName(next[ni].Text)) + "'"};
        }
      }
    }
  }
  return std::nullopt;
}

// Assignments in a script line that copy a tainted value (X=$CI_..., export
// X="$CI_...") make X tainted for the lines after it.
void scriptAliases(const std::vector<Command>& cmds, Aliases& aliases) {
  for (const Command& cmd : cmds) {
    const auto& words = cmd.Words;
    const size_t ci = cmd.Head;
    size_t from = 0;
    size_t to = ci;
    if (ci < words.size()) {
      static const std::set<std::string_view> declare = {"export", "local", "declare", "readonly", "typeset"};
      if (!declare.contains(words[ci].Text)) continue;  // X=... cmd: only for cmd
      from = ci + 1;
      to = words.size();
    }
    for (size_t k = from; k < to; ++k) {
      if (!isAssignment(words[k].Text)) continue;
      const std::string name = words[k].Text.substr(0, words[k].Text.find_first_of("[+="));
      if (const std::string* r = firstTainted(words[k], aliases)) {
        aliases[name] = std::binary_search(kAttacker.begin(), kAttacker.end(), *r) ? *r : aliases.at(*r);
      } else {
        aliases.erase(name);
      }
    }
  }
}

// ---- Download and run -------------------------------------------------------

bool fetches(std::string_view tool) { return tool == "curl" || tool == "wget"; }

std::optional<std::string> downloadAndRun(const std::vector<Command>& cmds) {
  for (size_t c = 0; c < cmds.size(); ++c) {
    const auto& words = cmds[c].Words;
    const size_t ci = cmds[c].Head;
    if (ci >= words.size()) continue;
    const std::string_view tool = baseName(words[ci].Text);
    // sh <(curl ...), sh -c "$(curl ...)", eval "$(curl ...)", . <(curl ...)
    if (interpreter(tool) || tool == "eval" || tool == "source" || tool == ".") {
      for (size_t k = ci + 1; k < words.size(); ++k) {
        for (const auto& run : words[k].Runs) {
          if (fetches(run)) return run + " output run by '" + std::string(tool) + "'";
        }
      }
    }
    if (!fetches(tool)) continue;
    for (size_t d = c + 1; d < cmds.size() && cmds[d].Pipeline == cmds[c].Pipeline; ++d) {
      const auto& next = cmds[d].Words;
      const size_t ni = cmds[d].Head;
      if (ni >= next.size()) continue;
      const std::string_view runner = baseName(next[ni].Text);
      if (!interpreter(runner)) continue;
      bool withCode = false;
      for (size_t f = ni + 1; f < next.size(); ++f) {
        const std::string& t = next[f].Text;
        withCode = withCode || (shell(runner) && t.size() > 1 && t[0] == '-' && t[1] != '-' &&
                                t.find('c') != std::string::npos) ||
                   evaluates(runner, t);
      }
      if (!withCode) return std::string(tool) + " piped into '" + std::string(runner) + "'";
    }
  }
  return std::nullopt;
}

// ---- Where things are written -----------------------------------------------

// A body whose content is judged: a job as written, or the default: block.
// Names point into the pipeline, which outlives the bodies.
struct Body {
  const std::string* Job = nullptr;  // null for default: and the top level
  const std::string* File = nullptr;
  const Value* Raw = nullptr;
  const model::Job* Merged = nullptr;  // null for default:
};

std::vector<Body> bodies(const model::Pipeline& p) {
  std::vector<Body> out;
  out.reserve(p.RawJobs.size() + 1);
  if (auto d = p.RawGlobals.find("default"); d != p.RawGlobals.end() && d->second.IsMapping()) {
    out.push_back({nullptr, &p.SourceFile, &d->second, nullptr});
  }
  for (const auto& [name, raw] : p.RawJobs) {
    auto job = p.Jobs.find(name);
    if (job == p.Jobs.end() || !raw.IsMapping()) continue;
    out.push_back({&name, job->second.File.empty() ? &p.SourceFile : &job->second.File, &raw, &job->second});
  }
  return out;
}

Finding at(const Rule& rule, const Body& b, int line, std::string message, std::optional<Severity> s = {}) {
  GradedRule g = rule.WithSeverity(s ? *s : rule.DefaultSeverity());
  Finding f = b.Job == nullptr ? g.InPipeline(*b.File, std::move(message)) : g.ForJob(*b.Job, std::move(message));
  f.File = *b.File;
  f.Line = line;
  return f;
}

std::string injectionMessage(const char* key, const std::string& name, const std::string& how,
                             const Aliases& aliases) {
  return "'" + std::string(key) + "' line runs " + describe(name, aliases) + " as code (" + how +
         "); whoever names the branch, writes the commit or opens the merge request chooses its value — pass it "
         "as a quoted argument instead";
}

// A here-document's lines are data for the command on the line that opens
// it, not commands: they are skipped, except that a shell, an interpreter or
// ssh reading them runs what an unquoted delimiter lets expand. Returns the
// index of the last line the document takes.
size_t hereDocument(const std::vector<ScriptLine>& lines, size_t n, const std::vector<Command>& cmds, const char* key,
                    const Aliases& aliases, const Body& b, std::vector<Finding>& out) {
  static const RE2 opener(R"((?:^|[^<])<<-?\s*(['"]?)([A-Za-z_][A-Za-z0-9_]*)['"]?)");
  std::string quote, delimiter;
  // Most lines open none, and the pattern needs its "<<".
  if (lines[n].Text.find("<<") == std::string::npos) return n;
  if (!RE2::PartialMatch(lines[n].Text, opener, &quote, &delimiter)) return n;
  std::string runner;
  for (const Command& cmd : cmds) {
    bool opens = false;
    for (const Word& w : cmd.Words) opens = opens || w.Text.starts_with("<<");
    if (opens && cmd.Head < cmd.Words.size()) runner = baseName(cmd.Words[cmd.Head].Text);
  }
  const bool runs = quote.empty() && (interpreter(runner) || runner == "ssh");
  size_t k = n + 1;
  for (; k < lines.size(); ++k) {
    if (util::TrimSpace(lines[k].Text) == delimiter) break;
    if (!runs) continue;
    static const RE2 ref(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*))");
    re2::StringPiece in(lines[k].Text.data(), lines[k].Text.size());
    std::string name;
    while (RE2::FindAndConsume(&in, ref, &name)) {
      if (!tainted(name, aliases)) continue;
      out.push_back(at(rules::ScriptInjection, b, lines[k].Line,
                       injectionMessage(key, name, "in a here-document run by '" + runner + "'", aliases)));
      break;
    }
  }
  return std::min(k, lines.size() - 1);
}

// What a script line's text alone tells. Jobs repeat their lines (the same
// build command, a cd into their own directory that sibling jobs share), so
// each distinct text is lexed once per run.
struct LexedLine {
  std::vector<Command> Cmds;
  std::optional<std::string> DownloadAndRun;
  // Whether any word expands a variable: without one, nothing in the line
  // can be tainted.
  bool Expands = false;
};
using LexedLines = std::unordered_map<std::string, LexedLine>;

// Lines kept at most: a pipeline's repeated lines are few, but its lines
// all told can be many thousands, and the rules run beside others.
constexpr size_t kMaxLexedLines = 1024;

const LexedLine& lexed(LexedLines& cache, const std::string& text) {
  if (cache.size() >= kMaxLexedLines && !cache.contains(text)) cache.clear();
  auto [at, fresh] = cache.try_emplace(text);
  if (fresh) {
    LexedLine& l = at->second;
    l.Cmds = Lexer(text).Run();
    l.DownloadAndRun = downloadAndRun(l.Cmds);
    for (const Command& c : l.Cmds) {
      for (const Word& w : c.Words) l.Expands = l.Expands || !w.Refs.empty();
    }
  }
  return at->second;
}

// pipelineAliases: what the pipeline's own variables make tainted, found
// once for all bodies.
void scripts(const Aliases& pipelineAliases, const Body& b, LexedLines& cache, std::vector<Finding>& out) {
  Aliases aliases = pipelineAliases;
  if (b.Merged != nullptr) addAliases(b.Merged->Variables, aliases);
  std::vector<ScriptLine> lines;
  for (const char* key : {"before_script", "script", "after_script"}) {
    const Value* v = b.Raw->Find(key);
    if (v == nullptr) continue;
    lines.clear();
    scriptLines(*v, lines);
    for (size_t n = 0; n < lines.size(); ++n) {
      const ScriptLine& l = lines[n];
      const LexedLine& lx = lexed(cache, l.Text);
      n = hereDocument(lines, n, lx.Cmds, key, aliases, b, out);
      if (auto inj = lx.Expands ? injectionIn(lx.Cmds, aliases) : std::nullopt) {
        out.push_back(at(rules::ScriptInjection, b, l.Line, injectionMessage(key, inj->Name, inj->How, aliases)));
      }
      if (lx.DownloadAndRun) {
        out.push_back(at(rules::DownloadAndRun, b, l.Line,
                         "'" + std::string(key) + "' line runs a downloaded script unchecked (" +
                             *lx.DownloadAndRun + "); download it to a file and verify its checksum before running it"));
      }
      scriptAliases(lx.Cmds, aliases);
    }
  }
}

// ---- Includes ---------------------------------------------------------------

bool fixedRef(std::string ref) {
  if (ref.starts_with("refs/tags/")) return true;
  static const RE2 sha(R"([0-9a-fA-F]{40}|[0-9a-fA-F]{64})");
  static const RE2 tag(R"(v?[0-9]+(\.[0-9]+)*([-+.][0-9A-Za-z.+-]*)?)");
  return RE2::FullMatch(ref, sha) || RE2::FullMatch(ref, tag);
}

bool fixedAddress(const std::string& url) {
  static const RE2 sha(R"([0-9a-fA-F]{40})");
  static const RE2 tag(R"(/v?[0-9]+\.[0-9]+[^/]*/)");
  return RE2::PartialMatch(url, sha) || RE2::PartialMatch(url, tag);
}

void includes(const model::Pipeline& p, std::vector<Finding>& out) {
  auto finding = [&](const Value& entry, std::string message) {
    Finding f = rules::UnpinnedInclude.InPipeline(p.SourceFile, std::move(message));
    f.Line = entry.Line();
    out.push_back(std::move(f));
  };
  for (const Value& entry : p.Include) {
    const Value* remote = nullptr;
    if (entry.IsString()) {
      if (entry.Text().starts_with("https://") || entry.Text().starts_with("http://")) remote = &entry;
    } else if (entry.IsMapping()) {
      remote = entry.Find("remote");
      if (const Value* project = entry.Find("project"); project != nullptr && project->IsString()) {
        const Value* ref = entry.Find("ref");
        const std::string& name = project->Text();
        if (name.find('$') != std::string::npos) continue;
        if (ref == nullptr || ref->IsNull()) {
          finding(entry, "include of project " + util::Quote(name) +
                             " has no 'ref:' and follows its default branch; pin it to a tag or a commit SHA");
        } else if (ref->IsScalar() && ref->Text().find('$') == std::string::npos && !fixedRef(ref->Text())) {
          finding(entry, "include of project " + util::Quote(name) + " follows the branch " +
                             util::Quote(ref->Text()) + "; pin it to a tag or a commit SHA");
        }
        continue;
      }
      if (const Value* component = entry.Find("component"); component != nullptr && component->IsString()) {
        const std::string& c = component->Text();
        size_t atSign = c.rfind('@');
        if (atSign == std::string::npos) continue;  // GitLab refuses it; not ours to report
        const std::string version = c.substr(atSign + 1);
        if (version.find('$') != std::string::npos) continue;
        if (version == "~latest") {
          finding(entry, "component " + util::Quote(c.substr(0, atSign)) +
                             " at '~latest' takes every new release as it is published; pin a version");
        } else if (!fixedRef(version)) {
          finding(entry, "component " + util::Quote(c.substr(0, atSign)) + " follows the branch " +
                             util::Quote(version) + "; pin a released version or a commit SHA");
        }
        continue;
      }
    }
    if (remote == nullptr || !remote->IsString()) continue;
    const std::string& url = remote->Text();
    if (url.find('$') != std::string::npos || fixedAddress(url)) continue;
    finding(entry, "remote include " + util::Quote(url) +
                       " names no tag or commit, so its content can change under the pipeline; use an address "
                       "with a fixed version or commit SHA");
  }
}

// ---- Images -----------------------------------------------------------------

void image(const Body& b, const Value& v, const char* what, bool requireDigest, std::vector<Finding>& out) {
  const Value* name = v.IsMapping() ? v.Find("name") : &v;
  if (name == nullptr || !name->IsString()) return;
  const std::string& ref = name->Text();
  if (ref.empty() || ref.find('$') != std::string::npos) return;
  if (ref.find('@') != std::string::npos) return;  // a digest
  const size_t slash = ref.rfind('/');
  const size_t colon = ref.rfind(':');
  const bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
  const std::string tag = tagged ? ref.substr(colon + 1) : "";
  const int line = name->Line() > 0 ? name->Line() : v.Line();
  if (!tagged || tag == "latest") {
    out.push_back(at(rules::UnpinnedImage, b, line,
                     std::string(what) + " " + util::Quote(ref) + (tagged ? " uses the tag 'latest'" : " has no tag") +
                         " and runs whatever the registry serves today; name a version tag or a digest"));
  } else if (requireDigest) {
    out.push_back(at(rules::ImageDigest, b, line,
                     std::string(what) + " " + util::Quote(ref) +
                         " is not pinned by digest; the tag can be moved to another image — append '@sha256:...'"));
  }
}

void images(const Body& b, bool requireDigest, std::vector<Finding>& out) {
  if (const Value* v = b.Raw->Find("image")) image(b, *v, "image", requireDigest, out);
  if (const Value* v = b.Raw->Find("services"); v != nullptr && v->IsSequence()) {
    for (const Value& s : v->Items()) image(b, s, "service", requireDigest, out);
  }
}

// ---- Secrets ----------------------------------------------------------------

bool secretName(std::string_view name) {
  static const RE2 re(
      R"((?i)(^|_)(TOKEN|PASSWORD|PASSWD|SECRET|SECRET_KEY|API_?KEY|ACCESS_?KEY|PRIVATE_?KEY|CREDENTIALS?|JWT)$)");
  return RE2::PartialMatch(name, re);
}

bool debugOn(const Value& v) {
  if (v.IsBool()) return v.AsBool();
  if (!v.IsScalar()) return false;
  // The runner reads the value with Go's strconv.ParseBool.
  static const std::set<std::string> on = {"1", "t", "T", "TRUE", "true", "True"};
  return on.contains(v.Text());
}

double entropy(std::string_view s) {
  std::map<char, int> counts;
  for (char c : s) ++counts[c];
  double h = 0;
  for (const auto& [c, n] : counts) {
    double p = static_cast<double>(n) / static_cast<double>(s.size());
    h -= p * std::log2(p);
  }
  return h;
}

// What kind of known secret the text holds; empty when none.
std::string knownSecret(const std::string& text) {
  struct format {
    const char* Pattern;
    const char* What;
  };
  static const format formats[] = {
      {R"(\b(glpat|glptt|gldt|glrt|glcbt|glft|glimt|glagent|glsoat|gloas|glwt|glffct)-([0-9A-Za-z_.-]{20,}))",
       "a GitLab token"},
      {R"(\b(ghp|gho|ghu|ghs|ghr)_([A-Za-z0-9]{36}))", "a GitHub token"},
      {R"(\b(github_pat)_([A-Za-z0-9_]{22,}))", "a GitHub token"},
      {R"(\b(AKIA|ASIA)([0-9A-Z]{16})\b)", "an AWS access key ID"},
      {R"(\b(xox[abposr])-([0-9A-Za-z-]{10,}))", "a Slack token"},
      // The header alone may be a placeholder; a key has its base64 body.
      {R"((-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)\s*([A-Za-z0-9+/=]{20,}))", "a private key"},
  };
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const auto& f : formats) out.push_back(std::make_unique<RE2>(f.Pattern));
    return out;
  }();
  // Every variable of every job passes here and almost none holds a
  // secret: one pass over the text without captures settles most.
  static const RE2 any = [] {
    std::string all;
    for (const auto& f : formats) all += std::string(all.empty() ? "" : "|") + "(?:" + f.Pattern + ")";
    return all;
  }();
  if (!RE2::PartialMatch(text, any)) return "";
  for (size_t k = 0; k < std::size(formats); ++k) {
    const auto& f = formats[k];
    const RE2& re = *compiled[k];
    std::string prefix, body;
    if (!RE2::PartialMatch(text, re, &prefix, &body)) continue;
    // Documentation placeholders (glpat-xxxxxxxxxxxxxxxxxxxx, AWS's
    // ...EXAMPLE keys) are no secret.
    if (!body.empty()) {
      std::set<char> distinct(body.begin(), body.end());
      if (distinct.size() < 6 || body.find("EXAMPLE") != std::string::npos) continue;
    }
    return f.What;
  }
  return "";
}

bool randomLooking(const std::string& s) {
  if (s.size() < 16 || s.find_first_of(" \t\n$") != std::string::npos || s.find("://") != std::string::npos) {
    return false;
  }
  if (s.starts_with('/') || s.starts_with("./")) return false;
  const bool letter = std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  const bool digit = std::any_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  return letter && digit && entropy(s) >= 3.5;
}

void variables(const Body& b, const Value& block, std::vector<Finding>& out) {
  if (!block.IsMapping()) return;
  for (const model::MapEntry& e : block.Entries()) {
    const Value* value = variableValue(e.Val);
    if (value == nullptr) continue;
    const int line = e.KeyLine > 0 ? e.KeyLine : value->Line();
    if ((e.Key == "CI_DEBUG_TRACE" || e.Key == "CI_DEBUG_SERVICES") && debugOn(*value)) {
      out.push_back(at(rules::DebugTrace, b, line,
                       e.Key + " is set to true in the file: every variable, masked and protected ones "
                               "included, is printed into the job log"));
      continue;
    }
    if (!value->IsString()) continue;
    const std::string& text = value->Text();
    if (std::string what = knownSecret(text); !what.empty()) {
      out.push_back(at(rules::ClearTextSecret, b, line,
                       "variable " + util::Quote(e.Key) + " holds " + what +
                           " in clear text; revoke it and keep its successor in a masked CI/CD variable"));
    } else if (secretName(e.Key) && randomLooking(text)) {
      out.push_back(at(rules::ClearTextSecret, b, line,
                       "variable " + util::Quote(e.Key) +
                           " holds a literal that looks like a secret; keep it in a masked CI/CD variable",
                       Severity::Warning));
    }
  }
}

// ---- Artifacts --------------------------------------------------------------

std::string credentialFile(const std::string& path) {
  std::string base(baseName(path));
  if (base.empty()) return "";
  static const std::set<std::string> names = {".env",        "id_rsa",           "id_dsa",      "id_ecdsa",
                                              "id_ed25519",  ".npmrc",           ".pypirc",     ".netrc",
                                              ".git-credentials", "credentials.json", "credentials", ".dockercfg",
                                              "kubeconfig",  "service-account.json"};
  static const RE2 extensions(R"(.*\.(pem|key|p12|pfx|jks|keystore|ppk))");
  if (names.contains(base) || base.starts_with(".env.") || RE2::FullMatch(base, extensions)) return base;
  if (path.ends_with(".docker/config.json")) return ".docker/config.json";
  return "";
}

void artifacts(const Body& b, std::vector<Finding>& out) {
  const Value* a = b.Raw->Find("artifacts");
  if (a == nullptr || !a->IsMapping()) return;
  const Value* paths = a->Find("paths");
  if (paths == nullptr || !paths->IsSequence()) return;
  std::vector<std::string> excluded;
  if (const Value* ex = a->Find("exclude"); ex != nullptr && ex->IsSequence()) {
    for (const Value& e : ex->Items()) {
      if (e.IsString()) excluded.push_back(e.Text());
    }
  }
  for (const Value& item : paths->Items()) {
    if (!item.IsString()) continue;
    std::string file = credentialFile(item.Text());
    if (file.empty()) continue;
    if (std::find(excluded.begin(), excluded.end(), item.Text()) != excluded.end()) continue;
    out.push_back(at(rules::SecretArtifact, b, item.Line() > 0 ? item.Line() : a->Line(),
                     "'artifacts: paths' publishes " + util::Quote(item.Text()) +
                         ", a credential file, to everyone who can download the job's artifacts"));
  }
}

// ---- Docker-in-Docker -------------------------------------------------------

const Value* effectiveVariable(const model::Pipeline& p, const model::Job& job, const std::string& name) {
  if (auto it = job.Variables.find(name); it != job.Variables.end()) return variableValue(it->second);
  if (auto it = p.Variables.find(name); it != p.Variables.end()) return variableValue(it->second);
  return nullptr;
}

bool dind(const model::Job& job) {
  static const RE2 re(R"((^|/)docker:[^@]*dind)");
  for (const Value& s : job.Services) {
    const Value* name = s.IsMapping() ? s.Find("name") : &s;
    if (name != nullptr && name->IsString() && RE2::PartialMatch(name->Text(), re)) return true;
  }
  return false;
}

void collectRefs(const Value& v, std::vector<std::string>& out) {
  if (v.IsSequence()) {
    for (const Value& item : v.Items()) collectRefs(item, out);
    return;
  }
  if (!v.IsString()) return;
  static const RE2 ref(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*))");
  re2::StringPiece in(v.Text().data(), v.Text().size());
  std::string name;
  while (RE2::FindAndConsume(&in, ref, &name)) out.push_back(name);
}

// The secret the job handles, for the message; empty when it handles none.
std::string heldSecret(const model::Pipeline& p, const model::Job& job) {
  if (!job.Secrets->IsNull()) return "'secrets:'";
  if (!job.IDTokens->IsNull()) return "'id_tokens:'";
  for (const auto& [name, v] : job.Variables) {
    if (secretName(name)) return "$" + name;
  }
  for (const auto& [name, v] : p.Variables) {
    if (secretName(name)) return "$" + name;
  }
  std::vector<std::string> refs;
  collectRefs(job.BeforeScript, refs);
  collectRefs(job.Script, refs);
  collectRefs(job.AfterScript, refs);
  for (const auto& r : refs) {
    if (secretName(r) || r == "CI_REGISTRY_PASSWORD" || r == "CI_DEPLOY_PASSWORD") return "$" + r;
  }
  return "";
}

void dindJobs(const model::Pipeline& p, std::vector<Finding>& out) {
  for (const auto& [name, job] : p.Jobs) {
    if (name.starts_with('.') || !dind(job)) continue;
    const Value* tls = effectiveVariable(p, job, "DOCKER_TLS_CERTDIR");
    if (tls == nullptr || !tls->IsString() || !tls->Text().empty()) continue;
    std::string secret = heldSecret(p, job);
    if (secret.empty()) continue;
    out.push_back(rules::DindWithoutTLS.AtJob(
        name, job,
        "docker:dind runs without TLS (DOCKER_TLS_CERTDIR is \"\") in a job that handles " + secret +
            "; anything on the job's network can drive the daemon — set DOCKER_TLS_CERTDIR to \"/certs\""));
  }
}

}  // namespace

const std::vector<std::string_view>& AttackerControlledVariables() { return kAttacker; }

std::vector<Finding> checkSecurity(const model::Pipeline& p, bool requireDigest) {
  std::vector<Finding> out;
  includes(p, out);
  // Top-level variables, from the files they are written in.
  {
    auto raw = p.RawGlobals.find("variables");
    if (raw != p.RawGlobals.end() && raw->second.IsMapping()) {
      for (const model::MapEntry& e : raw->second.Entries()) {
        auto file = p.VariableFiles.find(e.Key);
        Body b{nullptr, file != p.VariableFiles.end() ? &file->second : &p.SourceFile, nullptr, nullptr};
        variables(b, Value::Mapping({e}), out);
      }
    }
    Body root{nullptr, &p.SourceFile, nullptr, nullptr};
    for (const char* key : {"image", "services"}) {
      auto raw = p.RawGlobals.find(key);
      if (raw == p.RawGlobals.end()) continue;
      Value holder = Value::Mapping({model::MapEntry{key, raw->second}});
      root.Raw = &holder;
      images(root, requireDigest, out);
    }
  }
  Aliases pipelineAliases;
  addAliases(p.Variables, pipelineAliases);
  LexedLines lexedLines;
  for (const Body& b : bodies(p)) {
    if (const Value* v = b.Raw->Find("variables")) variables(b, *v, out);
    images(b, requireDigest, out);
    artifacts(b, out);
    scripts(pipelineAliases, b, lexedLines, out);
  }
  dindJobs(p, out);
  return out;
}

std::optional<std::vector<std::string>> GroupCodes(std::string_view name) {
  if (util::ToLower(std::string(name)) != "security") return std::nullopt;
  return std::vector<std::string>(std::begin(kSecurityCodes), std::end(kSecurityCodes));
}

std::vector<std::string> GroupNames() { return {"security"}; }

std::vector<std::string> ExpandCodes(std::string_view item) {
  if (auto codes = GroupCodes(item)) return *codes;
  return {util::ToUpper(std::string(item))};
}

std::string_view SecuritySeverity(std::string_view code) {
  for (const auto& s : kScores) {
    if (s.Code == code) return s.Score;
  }
  return "";
}

}  // namespace linter

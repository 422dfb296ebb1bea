// Reading YAML text into Values with libyaml's event API.
//
// The tree is built with an explicit stack, never by recursion, so a deeply
// nested document cannot overflow ours. Three bounds keep hostile documents
// cheap: the nesting height of any node (aliases included), and the number of
// nodes and the bytes of text the document would have if every alias were
// copied out. Aliases (and the values a merge key hands on) are shared, not
// copied, so memory stays proportional to the text; the expansion bounds
// protect everything that later walks the tree or prints its texts.

#include <yaml.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "model/yaml.h"
#include "util/heap.h"
#include "util/text.h"
#include "util/threads.h"

namespace model {

namespace {

constexpr int kMaxHeight = 1000;
constexpr uint64_t kMinExpansionBudget = 10'000'000;
// Generous for real pipelines, whose anchors expand a few times over, yet
// tight enough that walking the expanded tree stays linear in the text.
constexpr uint64_t kExpansionPerByte = 2;
// Text, counted the same way: what a walk over every script line or a report
// quoting values would have to handle.
constexpr uint64_t kMinTextBudget = uint64_t{16} << 20;
constexpr uint64_t kTextPerByte = 8;
// Pairs that merge keys copy into the mappings they stand in, in all.
constexpr uint64_t kMinMergedPairs = 250'000;
constexpr uint64_t kMergedPairsPerByte = 1;

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> options) {
  for (auto o : options) {
    if (s == o) return true;
  }
  return false;
}

bool isDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 10 ? (c >= '0' && c <= '9')
              : base == 8 ? (c >= '0' && c <= '7')
                          : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!ok) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++intDigits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (intDigits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Parses an integer in the core schema's forms; false when it is not one or
// does not fit in int64.
bool parseIntText(std::string_view s, int64_t* out) {
  std::string_view body = s;
  bool neg = false;
  int base = 10;
  if (body.starts_with("0x")) {
    base = 16;
    body.remove_prefix(2);
  } else if (body.starts_with("0o")) {
    base = 8;
    body.remove_prefix(2);
  } else {
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
  }
  if (!isDigits(body, base)) return false;
  std::string digits(body);
  errno = 0;
  char* end = nullptr;
  unsigned long long mag = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (mag > kMax + 1) return false;
    *out = mag == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  } else {
    if (mag > kMax) return false;
    *out = static_cast<int64_t>(mag);
  }
  return true;
}

bool isIntText(std::string_view s) {
  if (s.starts_with("0x")) return isDigits(s.substr(2), 16);
  if (s.starts_with("0o")) return isDigits(s.substr(2), 8);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return isDigits(s, 10);
}

double parseFloatText(std::string_view s) {
  if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return std::numeric_limits<double>::infinity();
  if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
  if (isOneOf(s, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  std::string t(s);
  return std::strtod(t.c_str(), nullptr);
}

bool isSpecialFloat(std::string_view s) {
  return isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN",
                     ".NAN"});
}

bool equalsFolded(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// GitLab reads pipelines with Ruby's Psych, which keeps YAML 1.1's booleans:
// yes/no and on/off as well as true/false, in any letter case (but not y/n).
std::optional<bool> boolWord(std::string_view s) {
  // Every plain scalar comes through here; most are longer than any word.
  if (s.size() < 2 || s.size() > 5) return std::nullopt;
  for (std::string_view w : {"true", "yes", "on"}) {
    if (equalsFolded(s, w)) return true;
  }
  for (std::string_view w : {"false", "no", "off"}) {
    if (equalsFolded(s, w)) return false;
  }
  return std::nullopt;
}

// The words that YAML 1.1 adds. As mapping keys they stay text: a key
// written on: or no: names a job or a variable, not a boolean.
bool isYAML11OnlyBool(std::string_view s) {
  return boolWord(s) && !equalsFolded(s, "true") && !equalsFolded(s, "false");
}

// Types a plain scalar: the YAML 1.2 core schema for null and numbers, the
// YAML 1.1 words for booleans.
Value resolvePlain(std::string text, int line) {
  // Most plain scalars are words no type claims, and the first character
  // tells: null and the booleans start with one of these letters or ~, the
  // numbers with a digit, a sign or a dot.
  if (!text.empty() && std::string_view("0123456789+-.~nNtTyYoOfF").find(text[0]) == std::string_view::npos) {
    return Value::String(std::move(text), line);
  }
  if (isOneOf(text, {"", "~", "null", "Null", "NULL"})) return Value::Null(line);
  if (auto b = boolWord(text)) return Value::Bool(*b, line, text);
  if (isIntText(text)) {
    int64_t i;
    if (parseIntText(text, &i)) return Value::Int(i, line, text);
    // Too large for int64: a number all the same, but not an integer.
    double d = parseFloatText(text);
    return Value::Float(d, line, text);
  }
  if (isFloatText(text) || isSpecialFloat(text)) {
    double d = parseFloatText(text);
    return Value::Float(d, line, text);
  }
  return Value::String(std::move(text), line);
}

// Applies an explicit standard tag to a scalar; false when the text does not
// fit the tag.
bool resolveTagged(std::string_view tag, std::string text, int line, Value* out) {
  std::string_view t = tag.substr(std::strlen(kTagPrefix));
  if (t == "str" || t == "binary" || t == "timestamp") {
    *out = Value::String(std::move(text), line);
    return true;
  }
  if (t == "null") {
    *out = Value::Null(line);
    return true;
  }
  if (t == "bool") {
    auto b = boolWord(text);
    if (!b) return false;
    *out = Value::Bool(*b, line, text);
    return true;
  }
  if (t == "int") {
    int64_t i;
    if (!parseIntText(text, &i)) return false;
    *out = Value::Int(i, line, text);
    return true;
  }
  if (t == "float") {
    if (!isIntText(text) && !isFloatText(text) && !isSpecialFloat(text)) return false;
    *out = Value::Float(parseFloatText(text), line, text);
    return true;
  }
  // Any other standard tag: type it as if it were plain.
  *out = resolvePlain(std::move(text), line);
  return true;
}

std::string markText(const yaml_mark_t& m) {
  return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
}

// libyaml's reader reports a bad byte by its offset only; users look for it
// by line and column (characters, as the parser counts them).
std::string offsetText(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t lineStart = text.rfind('\n', offset == 0 ? std::string_view::npos : offset - 1);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t line = 1;
  for (size_t i = 0; i < lineStart; ++i) {
    if (text[i] == '\n') ++line;
  }
  size_t column = 1;
  for (size_t i = lineStart; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string parserError(const yaml_parser_t& p, std::string_view text) {
  std::string msg;
  if (p.error == YAML_MEMORY_ERROR) return "out of memory";
  msg = markText(p.problem_mark) + ": " + (p.problem ? p.problem : "unknown error");
  if (p.error == YAML_READER_ERROR) {
    msg = offsetText(text, p.problem_offset) + ": " + (p.problem ? p.problem : "invalid input");
  }
  if (p.context != nullptr) {
    msg += " (";
    msg += p.context;
    msg += " at ";
    msg += markText(p.context_mark);
    msg += ")";
  }
  return msg;
}

// One collection being built.
struct Frame {
  bool isMapping = false;
  int line = 0;
  std::string anchor;
  std::string tag;
  uint64_t weight = 1;
  uint64_t bytes = 0;
  int height = 1;
  std::vector<Value> items;
  // Mappings: alternating key and value, with the merge flag of each key.
  std::vector<MapEntry> entries;
  std::vector<bool> mergeKeys;
  bool haveKey = false;
  MapEntry pendingKey;
  bool pendingMerge = false;
};

// A finished node with what it costs wherever it is used again.
struct Anchored {
  Value value;
  uint64_t weight;
  uint64_t bytes;
  int height;
};

struct Budget {
  uint64_t nodes;
  uint64_t bytes;
  uint64_t mergedPairs;
};

// What one part of a text read in parts leaves behind: the pairs of its
// root mapping, and what they cost, for the budgets of the whole text.
struct PartRoot {
  // The root was a mapping that the pairs of the other parts can simply
  // follow: no merge key, anchor or tag of its own.
  bool Fits = false;
  std::vector<MapEntry> Pairs;
  int Line = 0;
  uint64_t Weight = 0;
  uint64_t Bytes = 0;
  uint64_t MergedPairs = 0;
};

}  // namespace

// The parts of the last text read with a memo, by their text: the views
// point into Text.
struct ReadMemo::Parts {
  struct Part {
    int Line;  // the lines of the text before the part
    PartRoot Root;
  };
  std::string Text;
  std::unordered_map<std::string_view, Part> Roots;
};

namespace {

class TreeBuilder {
 public:
  // lineOffset: the lines of the document before the text parsed. part,
  // when set, receives the root mapping's pairs instead of a root.
  TreeBuilder(Budget budget, std::vector<MapEntry>* rootPairs, int lineOffset = 0, PartRoot* part = nullptr)
      : budget_(budget), rootPairs_(rootPairs), lineOffset_(lineOffset), part_(part) {
    if (rootPairs_ != nullptr) rootPairs_->clear();
  }

  // The line (from 1) in the document of a libyaml mark.
  int LineOf(const yaml_mark_t& m) const { return static_cast<int>(m.line) + 1 + lineOffset_; }

  // Adds a finished node to the innermost collection, or makes it the root.
  util::Status Add(Value v, uint64_t weight, uint64_t bytes, int height, bool isMergeKey = false) {
    if (depth_ == 0) {
      root_ = std::move(v);
      haveRoot_ = true;
      return {};
    }
    Frame& f = stack_[depth_ - 1];
    f.weight += weight;
    f.bytes += bytes;
    f.height = std::max(f.height, height + 1);
    if (f.weight > budget_.nodes) {
      return util::Fail("document expands to too many nodes through aliases (more than " +
                        std::to_string(budget_.nodes) + "); refusing it");
    }
    if (f.bytes > budget_.bytes) {
      return util::Fail("document expands to too much text through aliases (more than " +
                        std::to_string(budget_.bytes) + " bytes); refusing it");
    }
    if (f.height > kMaxHeight) return tooDeep(v.Line());
    if (!f.isMapping) {
      f.items.push_back(std::move(v));
      return {};
    }
    if (!f.haveKey) {
      f.pendingKey = MapEntry{};
      f.pendingKey.KeyLine = v.Line();
      f.pendingKey.KeyIsText = v.IsString();
      if (v.IsScalar()) {
        f.pendingKey.Key = v.Text();
      } else {
        f.pendingKey.Key.clear();  // a collection has no text to name it by
      }
      f.pendingMerge = isMergeKey;
      f.haveKey = true;
      return {};
    }
    f.pendingKey.Val = std::move(v);
    f.entries.push_back(std::move(f.pendingKey));
    f.mergeKeys.push_back(f.pendingMerge);
    f.haveKey = false;
    return {};
  }

  // Frames stay in stack_ once used, their buffers kept for the next
  // collection at the same depth: a document of many small collections
  // then allocates for what it keeps, not for what it builds with.
  util::Status Push(bool isMapping, int line, const char* anchor, const char* tag) {
    if (static_cast<int>(depth_) >= kMaxHeight) return tooDeep(line);
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.isMapping = isMapping;
    f.line = line;
    f.anchor = anchor != nullptr ? anchor : "";
    f.tag = tag != nullptr ? tag : "";
    f.weight = 1;
    f.bytes = 0;
    f.height = 1;
    f.items.clear();
    f.entries.clear();
    f.mergeKeys.clear();
    f.haveKey = false;
    f.pendingMerge = false;
    return {};
  }

  util::Status Pop() {
    Frame& f = stack_[--depth_];
    if (depth_ == 0 && part_ != nullptr) return keepPartRoot(f);
    Value v;
    if (f.isMapping) {
      auto built = buildMapping(f, depth_ == 0 ? rootPairs_ : nullptr);
      if (!built) return std::unexpected(built.error());
      v = std::move(*built);
    } else {
      v = Value::SequenceFrom(f.items, f.line, customTag(f.tag));
      f.items.clear();
    }
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchored{v, f.weight, f.bytes, f.height};
    // Add may reach stack_ again: take what it needs out of f first.
    const uint64_t weight = f.weight, bytes = f.bytes;
    const int height = f.height;
    return Add(std::move(v), weight, bytes, height);
  }

  util::Status Scalar(const yaml_event_t& e, std::string_view input) {
    input_ = input;
    return scalar(e);
  }

 private:
  static ScalarStyle written(const yaml_event_t& e, std::string_view) {
    switch (e.data.scalar.style) {
      case YAML_PLAIN_SCALAR_STYLE: return ScalarStyle::Plain;
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
      case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
      default: return ScalarStyle::Other;
    }
  }

  // The byte offset where line (from 0) of the input starts. Scalars come
  // in document order, so the search walks forward from the last answer.
  size_t lineStart(size_t line) const {
    if (line < cursorLine_) cursorLine_ = 0, cursorByte_ = 0;
    while (cursorLine_ < line && cursorByte_ < input_.size()) {
      const size_t nl = input_.find('\n', cursorByte_);
      cursorByte_ = nl == std::string_view::npos ? input_.size() : nl + 1;
      ++cursorLine_;
    }
    return cursorByte_;
  }

  // libyaml counts columns (and its index) in characters from 0; the
  // callers count columns from 1.
  int writtenColumn(const yaml_event_t& e, std::string_view text) const {
    const yaml_mark_t& start = e.start_mark;
    const yaml_mark_t& end = e.end_mark;
    switch (e.data.scalar.style) {
      case YAML_PLAIN_SCALAR_STYLE:
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: {
        // One written line whose bytes are the text's (no escape, no fold):
        // between the quotes, if any, stands the text itself.
        const size_t quotes = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? 0 : 2;
        if (start.line != end.line || end.index - start.index != util::RuneCount(text) + quotes) return 0;
        return static_cast<int>(start.column) + 1 + (quotes != 0 ? 1 : 0);
      }
      case YAML_LITERAL_SCALAR_STYLE: {
        // The indentation of the first line below the indicator that holds
        // more than spaces; the block's content lines all start there.
        for (size_t line = start.line + 1; line <= end.line; ++line) {
          const size_t at = lineStart(line);
          if (at >= input_.size()) break;
          size_t spaces = 0;
          while (at + spaces < input_.size() && input_[at + spaces] == ' ') ++spaces;
          const char c = at + spaces < input_.size() ? input_[at + spaces] : '\n';
          if (c != '\n' && c != '\r') return static_cast<int>(spaces) + 1;
        }
        return 0;
      }
      default: return 0;
    }
  }

 public:
  util::Status scalar(const yaml_event_t& e) {
    int line = LineOf(e.start_mark);
    std::string text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string tag = e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : "";
    bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    bool mergeKey = false;
    Value v;
    if (tag.empty()) {
      if (plain) {
        const bool key = inMappingKeyPosition();
        mergeKey = key && text == "<<";
        v = key && isYAML11OnlyBool(text) ? Value::String(std::move(text), line)
                                          : resolvePlain(std::move(text), line);
      } else {
        v = Value::String(std::move(text), line);
      }
    } else if (tag.starts_with(kTagPrefix)) {
      if (tag == std::string(kTagPrefix) + "merge") {
        mergeKey = inMappingKeyPosition();
        v = Value::String(std::move(text), line);
      } else if (!resolveTagged(tag, text, line, &v)) {
        return util::Fail("line " + std::to_string(line) + ": cannot decode " + QuoteExcerpt(text) + " as !!" +
                          tag.substr(std::strlen(kTagPrefix)));
      }
    } else if (tag == "!") {
      v = Value::String(std::move(text), line);
    } else {
      // An unknown tag keeps the node's shape and is remembered.
      v = (plain ? resolvePlain(std::move(text), line) : Value::String(std::move(text), line)).WithScalarTag(tag);
    }
    if (v.IsString()) v.SetWritten(written(e, v.Text()), writtenColumn(e, v.Text()));
    const uint64_t bytes = e.data.scalar.length;
    if (e.data.scalar.anchor) {
      anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] = Anchored{v, 1, bytes, 1};
    }
    return Add(std::move(v), 1, bytes, 1, mergeKey);
  }

  util::Status Alias(const yaml_event_t& e) {
    std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return util::Fail(markText(e.start_mark) + ": unknown anchor " + QuoteExcerpt(name) + " referenced");
    }
    const Anchored& a = it->second;
    return Add(a.value, a.weight, a.bytes, a.height);
  }

  bool HaveRoot() const { return haveRoot_; }
  Value TakeRoot() { return std::move(root_); }

 private:
  static std::string customTag(const std::string& tag) {
    if (tag.empty() || tag == "!" || tag.starts_with(kTagPrefix)) return "";
    return tag;
  }

  bool inMappingKeyPosition() const {
    return depth_ > 0 && stack_[depth_ - 1].isMapping && !stack_[depth_ - 1].haveKey;
  }

  util::Status keepPartRoot(Frame& f) {
    haveRoot_ = true;
    const bool merges = std::find(f.mergeKeys.begin(), f.mergeKeys.end(), true) != f.mergeKeys.end();
    part_->Fits = f.isMapping && !merges && f.anchor.empty() && customTag(f.tag).empty();
    if (!part_->Fits) return {};
    part_->Pairs = std::move(f.entries);
    f.entries = {};
    part_->Line = f.line;
    part_->Weight = f.weight;
    part_->Bytes = f.bytes;
    part_->MergedPairs = mergedPairs_;
    return {};
  }

  util::Status tooDeep(int line) const {
    return util::Fail("line " + std::to_string(line) + ": document nested deeper than " + std::to_string(kMaxHeight) +
                      " levels; refusing it");
  }

  // Resolves merge keys: keys written in the mapping win over merged ones,
  // and an earlier merge source wins over a later one.
  // pairs, when set, receives the resolved pairs before a repeated key
  // collapses into one entry.
  util::Result<Value> buildMapping(Frame& f, std::vector<MapEntry>* pairs) {
    bool anyMerge = false;
    for (bool m : f.mergeKeys) anyMerge = anyMerge || m;
    if (!anyMerge) {
      if (pairs != nullptr) *pairs = f.entries;
      Value v = Value::MappingFrom(f.entries, f.line, customTag(f.tag));
      f.entries.clear();
      return v;
    }

    // The sources of each merge key, checked before anything is copied.
    std::vector<std::vector<const Value*>> sources(f.entries.size());
    size_t total = 0;
    for (size_t i = 0; i < f.entries.size(); ++i) {
      if (!f.mergeKeys[i]) {
        ++total;
        continue;
      }
      const Value& src = f.entries[i].Val;
      if (src.IsAnyMapping()) {
        sources[i].push_back(&src);
      } else if (src.IsSequence()) {
        for (const auto& item : src.Items()) {
          if (!item.IsAnyMapping()) {
            return util::Fail("line " + std::to_string(f.entries[i].KeyLine) +
                              ": map merge requires map or sequence of maps as the value");
          }
          sources[i].push_back(&item);
        }
      } else {
        return util::Fail("line " + std::to_string(f.entries[i].KeyLine) +
                          ": map merge requires map or sequence of maps as the value");
      }
      for (const Value* m : sources[i]) total += m->Size();
    }
    // Merged pairs are copies (their values shared); a document that merges
    // big mappings into many others would copy without end.
    mergedPairs_ += total;
    if (mergedPairs_ > budget_.mergedPairs) {
      return util::Fail("document expands to too many keys through merge keys (more than " +
                        std::to_string(budget_.mergedPairs) + "); refusing it");
    }

    // Keys written in the mapping win over merged ones, and an earlier merge
    // source over a later one. A source's keys are distinct already, so a
    // text key needs testing only against the mapping's own keys and the
    // sources before it, which their own lookup answers; a long list of
    // sources, and keys that are not text, go through a set instead. The
    // views point into f.entries and the sources, which stay put meanwhile.
    std::unordered_set<std::string_view> ownText, takenOther, seenText;
    std::vector<const Value*> earlier;
    size_t sourceCount = 0;
    for (size_t i = 0; i < f.entries.size(); ++i) {
      if (!f.mergeKeys[i]) {
        (f.entries[i].KeyIsText ? ownText : takenOther).insert(f.entries[i].Key);
      } else {
        sourceCount += sources[i].size();
      }
    }
    const bool lookupEarlier = sourceCount <= 8;
    auto takeText = [&](std::string_view key) {
      if (ownText.contains(key)) return false;
      if (!lookupEarlier) return seenText.insert(key).second;
      for (const Value* m : earlier) {
        if (m->Find(key) != nullptr) return false;
      }
      return true;
    };
    std::vector<MapEntry> out;
    out.reserve(total);
    for (size_t i = 0; i < f.entries.size(); ++i) {
      if (!f.mergeKeys[i]) {
        out.push_back(f.entries[i]);
        continue;
      }
      for (const Value* m : sources[i]) {
        for (const auto& e : m->Entries()) {
          if (e.KeyIsText ? takeText(e.Key) : takenOther.insert(e.Key).second) out.push_back(e);
        }
        earlier.push_back(m);
      }
    }
    if (pairs != nullptr) *pairs = out;
    return Value::Mapping(std::move(out), f.line, customTag(f.tag));
  }

  Budget budget_;
  uint64_t mergedPairs_ = 0;
  std::vector<MapEntry>* rootPairs_;
  int lineOffset_;
  PartRoot* part_;
  std::vector<Frame> stack_;
  size_t depth_ = 0;
  std::unordered_map<std::string, Anchored> anchors_;
  Value root_;
  bool haveRoot_ = false;
  std::string_view input_;
  mutable size_t cursorLine_ = 0;
  mutable size_t cursorByte_ = 0;
};

// libyaml's events, one at a time. A large text is scanned ahead on a
// helper thread, which hands the events over in batches while this thread
// builds the tree from the earlier ones: scanning is more than half of the
// work, and the two halves then overlap.
class Parser {
 public:
  Parser(std::string_view input, ReadAhead ahead) : text(input) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const bool wanted = ahead == ReadAhead::Always ||
                        (ahead == ReadAhead::Auto && text.size() >= kReadAheadFrom && util::WorkerThreads() > 1);
    if (!wanted) return;
    try {
      helper_ = std::thread([this] {
        util::PrepareHeapForHelperThread();
        scanAhead();
      });
    } catch (const std::system_error&) {
      // No thread: the events are read here, one at a time.
    }
  }

  ~Parser() {
    if (helper_.joinable()) {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      changed_.notify_all();
      helper_.join();
      for (auto& b : batches_) {
        for (auto& e : b.Events) yaml_event_delete(&e);
      }
    }
    if (live_) yaml_event_delete(&current_);
    yaml_parser_delete(&p_);
  }

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event, valid until the next call.
  util::Result<const yaml_event_t*> Next() {
    if (!helper_.joinable()) {
      if (live_) yaml_event_delete(&current_);
      live_ = false;
      if (!yaml_parser_parse(&p_, &current_)) return util::Fail(parserError(p_, text));
      live_ = true;
      return &current_;
    }
    Batch* b = &batches_[reading_ % kBatches];
    if (holding_ && taken_ == b->Events.size() && !b->Last) {
      // Done with this batch: back to the helper, which frees its events.
      {
        std::lock_guard lock(mu_);
        b->Full = false;
        ++reading_;
      }
      changed_.notify_all();
      holding_ = false;
      b = &batches_[reading_ % kBatches];
    }
    if (!holding_) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return b->Full; });
      holding_ = true;
      taken_ = 0;
    }
    if (taken_ < b->Events.size()) return &b->Events[taken_++];
    // The helper stopped after this batch: at a scanning error, or at the
    // end of the stream, which no reader goes past.
    return util::Fail(b->Error.empty() ? std::string("unexpected end of the YAML stream") : b->Error);
  }

  const std::string_view text;

 private:
  static constexpr size_t kReadAheadFrom = size_t{256} << 10;
  static constexpr size_t kBatches = 8;
  static constexpr size_t kBatchEvents = 2048;

  struct Batch {
    std::vector<yaml_event_t> Events;
    std::string Error;  // the scanning error that ended the stream here
    bool Full = false;
    bool Last = false;  // the helper stopped after it: nothing follows
  };

  void scanAhead() {
    for (size_t n = 0;; ++n) {
      Batch& b = batches_[n % kBatches];
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !b.Full || stop_; });
        if (stop_) return;
      }
      for (auto& e : b.Events) yaml_event_delete(&e);
      b.Events.clear();
      bool last = false;
      try {
        b.Events.reserve(kBatchEvents);  // so that no push_back below throws
        while (b.Events.size() < kBatchEvents) {
          yaml_event_t e;
          if (!yaml_parser_parse(&p_, &e)) {
            b.Error = parserError(p_, text);
            last = true;
            break;
          }
          b.Events.push_back(e);
          if (e.type == YAML_STREAM_END_EVENT) {
            last = true;
            break;
          }
        }
      } catch (const std::bad_alloc&) {
        // An exception here would end the process; the reader reports it
        // as an error of the text once it gets this far.
        b.Error = "out of memory";
        last = true;
      }
      {
        std::lock_guard lock(mu_);
        b.Full = true;
        b.Last = last;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  yaml_parser_t p_;
  // Read here, one at a time.
  yaml_event_t current_{};
  bool live_ = false;
  // Read ahead: the helper fills batches in turn, this thread empties them
  // in the same turn.
  std::thread helper_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::array<Batch, kBatches> batches_;
  size_t reading_ = 0;  // batches emptied so far
  size_t taken_ = 0;    // events taken from the one being emptied
  bool holding_ = false;
};

// Reads one document (the parser stands after DOCUMENT-START) into b.
// Returns the root, null for an empty document.
util::Result<Value> readDocument(Parser& parser, TreeBuilder& b) {
  while (true) {
    auto next = parser.Next();
    if (!next) return std::unexpected(next.error());
    const yaml_event_t& e = **next;
    const int line = b.LineOf(e.start_mark);
    util::Status st;
    switch (e.type) {
      case YAML_DOCUMENT_END_EVENT:
        return b.HaveRoot() ? b.TakeRoot() : Value::Null();
      case YAML_SCALAR_EVENT:
        st = b.Scalar(e, parser.text);
        break;
      case YAML_ALIAS_EVENT:
        st = b.Alias(e);
        break;
      case YAML_SEQUENCE_START_EVENT:
        st = b.Push(false, line, reinterpret_cast<const char*>(e.data.sequence_start.anchor),
                    reinterpret_cast<const char*>(e.data.sequence_start.tag));
        break;
      case YAML_MAPPING_START_EVENT:
        st = b.Push(true, line, reinterpret_cast<const char*>(e.data.mapping_start.anchor),
                    reinterpret_cast<const char*>(e.data.mapping_start.tag));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        st = b.Pop();
        break;
      default:
        break;
    }
    if (!st) return std::unexpected(st.error());
  }
}

util::Result<Value> readDocument(Parser& parser, Budget budget, std::vector<MapEntry>* rootPairs) {
  TreeBuilder b(budget, rootPairs);
  return readDocument(parser, b);
}

// Moves the parser to the next DOCUMENT-START; false at the end of the stream.
util::Result<bool> nextDocument(Parser& parser) {
  while (true) {
    auto next = parser.Next();
    if (!next) return std::unexpected(next.error());
    if ((*next)->type == YAML_DOCUMENT_START_EVENT) return true;
    if ((*next)->type == YAML_STREAM_END_EVENT) return false;
  }
}

bool isSpecHeader(const Value& root) {
  return root.IsAnyMapping() && root.Size() == 1 && root.Entries()[0].KeyIsText && root.Entries()[0].Key == "spec";
}

// Reading in parts. Where the root mapping writes each key at the start of a
// line, the text from one such key to another is a document of its own
// whose root pairs are the whole's, provided nothing crosses the cut: an
// alias whose anchor stands in another part, a merge key of the root, a
// flow collection or quoted text that a line at the start of a key does not
// end. Each of these makes some part fail (an unknown anchor, an unclosed
// collection) or stand out (a merge key), and the text is then read whole
// instead, so errors and trees stay those of the whole reading. A key line
// inside a block scalar or a plain text cannot be: the root's values are
// indented, and a line at column 0 ends them.
constexpr size_t kInPartsFrom = size_t{256} << 10;
// With a memo, where reading a part per root key begins to pay.
constexpr size_t kMemoFrom = size_t{64} << 10;

// Whether a line starting with c may start a root key: a letter, a digit,
// a quote or any other character that is no space and does not start a
// comment, a sequence entry, a collection, an anchor, alias, tag or block.
bool startsKey(char c) {
  return static_cast<unsigned char>(c) > 0x20 && std::strchr("#-?:,[]{}&*!|>%@`<", c) == nullptr;
}

// Whether libyaml counts lines as the number of \n before them: it also
// breaks lines at a lone \r, NEL, LS and PS.
bool onlyNewlineBreaks(std::string_view text) {
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') return false;
  }
  return text.find("\xC2\x85") == std::string_view::npos && text.find("\xE2\x80\xA8") == std::string_view::npos &&
         text.find("\xE2\x80\xA9") == std::string_view::npos;
}

// Whether the text likely defines an anchor: an & after a space or a flow
// indicator and before a name. Its aliases are likely in other parts, which
// would only make the text be read twice.
bool mayHoldAnchors(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const char before = at == 0 ? '\n' : text[at - 1];
    const unsigned char after = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : ' ';
    if (std::strchr(" \t\n[{,", before) != nullptr && (std::isalnum(after) != 0 || after == '_' || after == '-')) {
      return true;
    }
  }
  return false;
}

size_t nextLine(std::string_view text, size_t at) {
  const size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// Where the parts begin (the first at 0): at every root key, or at the
// first root key after each of parts even stretches. Empty when the text
// cannot be read in parts.
std::vector<size_t> partStarts(std::string_view text, bool everyKey, size_t parts) {
  for (std::string_view marker : {"---", "...", "%", "\xEF\xBB\xBF"}) {
    if (text.starts_with(marker)) return {};
  }
  // One look at the start of every line, for "---", "..." and "%".
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    const std::string_view line = text.substr(nl + 1, 3);
    if (line == "---" || line == "..." || line.starts_with('%')) return {};
  }
  if (!onlyNewlineBreaks(text)) return {};
  // The root mapping must start at column 0: skip blank and comment lines.
  size_t first = 0;
  while (true) {
    const size_t content = text.find_first_not_of(" \t", first);
    if (content == std::string_view::npos) return {};
    const char c = text[content];
    if (c != '#' && c != '\n' && c != '\r') {
      if (content != first || !startsKey(c)) return {};
      break;
    }
    first = nextLine(text, content);
  }
  std::vector<size_t> starts{0};
  auto keyLineFrom = [&](size_t at) {
    while (at < text.size() && !startsKey(text[at])) at = nextLine(text, at);
    return at;
  };
  if (everyKey) {
    for (size_t at = keyLineFrom(nextLine(text, first)); at < text.size(); at = keyLineFrom(nextLine(text, at))) {
      starts.push_back(at);
    }
    return starts;
  }
  for (size_t k = 1; k < parts; ++k) {
    const size_t target = std::max(text.size() / parts * k, first + 1);
    const size_t at = keyLineFrom(nextLine(text, target - 1));
    if (at < text.size() && at > starts.back()) starts.push_back(at);
  }
  return starts;
}

bool readPart(std::string_view text, int lineOffset, Budget budget, PartRoot* out) {
  try {
    Parser parser(text, ReadAhead::Never);
    auto found = nextDocument(parser);
    if (!found || !*found) return false;
    TreeBuilder b(budget, nullptr, lineOffset, out);
    return readDocument(parser, b) && out->Fits;
  } catch (const std::bad_alloc&) {
    return false;  // read whole, the text fails where it should
  }
}

// The text read in parts, on up to WorkerThreads() threads; nullopt when it
// is to be read whole.
std::optional<Value> readInParts(std::string_view text, const ParseOptions& options, Budget budget) {
  const size_t threads = util::WorkerThreads();
  const bool remembered = options.Memo != nullptr && options.Ahead == ReadAhead::Auto && text.size() >= kMemoFrom;
  const bool everyKey = options.Ahead == ReadAhead::InParts || remembered;
  if (options.Ahead != ReadAhead::InParts) {
    if (options.Ahead != ReadAhead::Auto || mayHoldAnchors(text)) return std::nullopt;
    // Without a memo, parts pay only for a large text and a second thread.
    if (!remembered && (threads < 2 || text.size() < kInPartsFrom)) return std::nullopt;
  }
  const std::vector<size_t> starts = partStarts(text, everyKey, threads);
  if (starts.size() < 2) return std::nullopt;
  auto partText = [&](size_t i) {
    return text.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : text.size()) - starts[i]);
  };

  std::vector<int> lineOffsets(starts.size(), 0);
  for (size_t i = 1; i < starts.size(); ++i) {
    const std::string_view before = partText(i - 1);
    lineOffsets[i] = lineOffsets[i - 1] + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  }
  std::vector<PartRoot> roots(starts.size());
  std::vector<size_t> todo;  // the parts to read; the others are remembered
  const ReadMemo::Parts* kept = remembered ? options.Memo->Kept.get() : nullptr;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (kept != nullptr) {
      if (auto it = kept->Roots.find(partText(i)); it != kept->Roots.end() && it->second.Line == lineOffsets[i]) {
        roots[i] = it->second.Root;
        continue;
      }
    }
    todo.push_back(i);
  }
  std::atomic<bool> failed{false};
  // Each thread reads a run of neighbouring parts.
  const size_t runs = std::min(threads, todo.size());
  auto first = [&](size_t run) { return todo.size() * run / runs; };
  auto read = [&](size_t run) {
    for (size_t k = first(run); k < first(run + 1) && !failed.load(std::memory_order_relaxed); ++k) {
      if (!readPart(partText(todo[k]), lineOffsets[todo[k]], budget, &roots[todo[k]])) failed = true;
    }
  };
  std::vector<std::thread> helpers;
  for (size_t run = 1; run < runs; ++run) {
    size_t bytes = 0;
    for (size_t k = first(run); k < first(run + 1); ++k) bytes += partText(todo[k]).size();
    try {
      helpers.emplace_back([&read, run, bytes] {
        // A tree takes several times the bytes of its text.
        util::PrepareHeapForHelperThread(8 * bytes);
        read(run);
      });
    } catch (const std::system_error&) {
      read(run);  // no thread to be had: read it here
    }
  }
  if (runs > 0) read(0);
  for (auto& h : helpers) h.join();
  if (failed) return std::nullopt;

  // The whole's root counts itself once and every node of every part.
  uint64_t weight = 1, bytes = 0, merged = 0;
  size_t count = 0;
  for (const auto& r : roots) {
    weight += r.Weight - 1;
    bytes += r.Bytes;
    merged += r.MergedPairs;
    count += r.Pairs.size();
  }
  if (weight > budget.nodes || bytes > budget.bytes || merged > budget.mergedPairs) return std::nullopt;
  if (remembered) {
    // What this version's parts are, for the next: the last version's are
    // dropped, so a memo holds one text's worth.
    auto now = std::make_shared<ReadMemo::Parts>();
    now->Text = std::string(text);
    for (size_t i = 0; i < starts.size(); ++i) {
      const std::string_view part(now->Text.data() + starts[i], partText(i).size());
      now->Roots.try_emplace(part, ReadMemo::Parts::Part{lineOffsets[i], roots[i]});
    }
    options.Memo->Kept = std::move(now);
  }
  std::vector<MapEntry> pairs;
  pairs.reserve(count);
  for (auto& r : roots) std::move(r.Pairs.begin(), r.Pairs.end(), std::back_inserter(pairs));
  if (options.RootPairs != nullptr) *options.RootPairs = pairs;
  Value root = Value::MappingFrom(pairs, roots[0].Line);
  // A header of its own: the whole reading says what follows it.
  if (options.SkipSpecHeader && isSpecHeader(root)) return std::nullopt;
  return root;
}

}  // namespace

bool MayStartWithSpecHeader(std::string_view text) {
  // Only the first few events matter: never worth a helper.
  Parser parser(text, ReadAhead::Never);
  int depth = 0;  // collections open inside the root mapping
  int keys = 0;   // keys of the root mapping seen
  bool wantKey = true;
  while (true) {
    auto next = parser.Next();
    if (!next) return true;  // let the real parse say what is wrong
    const yaml_event_t& e = **next;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
        continue;
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return false;
      default:
        break;
    }
    if (e.type == YAML_ALIAS_EVENT && depth == 0) return true;  // merge keys and aliases: not worth following
    if (keys == 0 && depth == 0 && wantKey) {
      // The root node itself.
      if (e.type != YAML_MAPPING_START_EVENT) return false;
      ++depth;
      keys = -1;  // inside the root, before its first key
      continue;
    }
    if (depth == 1 && wantKey) {
      if (e.type == YAML_MAPPING_END_EVENT) return keys == 1;
      if (e.type != YAML_SCALAR_EVENT) return true;
      if (keys == 1) return false;  // a second key: the root is more than a header
      const std::string_view key(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
      if (key != "spec") return key == "<<";
      keys = 1;
      wantKey = false;
      continue;
    }
    // The value of the first key: skip it whole.
    if (e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT) ++depth;
    if (e.type == YAML_SEQUENCE_END_EVENT || e.type == YAML_MAPPING_END_EVENT) --depth;
    if (depth == 1) wantKey = true;
  }
}

util::Result<Value> ParseYAML(std::string_view text, ParseOptions options) {
  Budget budget{std::max<uint64_t>(kMinExpansionBudget, kExpansionPerByte * text.size()),
                std::max<uint64_t>(kMinTextBudget, kTextPerByte * text.size()),
                std::max<uint64_t>(kMinMergedPairs, kMergedPairsPerByte * text.size())};
  if (auto whole = readInParts(text, options, budget)) return std::move(*whole);
  Parser parser(text, options.Ahead);

  auto found = nextDocument(parser);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Value::Null();
  auto root = readDocument(parser, budget, options.RootPairs);
  if (!root) return root;
  if (options.SkipSpecHeader && isSpecHeader(*root)) {
    if (options.SpecHeader != nullptr) *options.SpecHeader = *root;
    auto second = nextDocument(parser);
    if (!second) return std::unexpected(second.error());
    if (!*second) return Value::Null();
    return readDocument(parser, budget, options.RootPairs);
  }
  return root;
}

}  // namespace model

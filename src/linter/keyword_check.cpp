// The walker over the keyword table: unknown keys, values of the wrong kind,
// texts outside a keyword's set or pattern, deprecated keywords, and the
// spec: header of inputs.
//
// A job is judged as GitLab judges it: its own body merged over what its
// extends: bases give it, so a key inherited from a hidden template counts in
// the job that inherits it and is reported where it is written. A hidden job
// on its own is never judged; GitLab does not validate one either.
//
// Where an older rule already reports a value (Shape::Owner, or a key whose
// Value is null), this walker says nothing about it, so one mistake is one
// finding.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "linter/checks.h"
#include "linter/keyword_table.h"
#include "linter/rules.h"
#include "model/yaml.h"
#include "util/text.h"

namespace linter {

namespace {

using model::Value;

// GitLab's own limit on an input's description.
constexpr size_t kMaxInputDescription = 1024;
// A file built to blow up (thousands of unknown keys in a template that
// thousands of jobs extend) must not turn into millions of findings: each job
// gets at most this many, and the walk as a whole visits at most a budget of
// keys, like extends: flattening.
constexpr size_t kMaxFindingsPerJob = 20;
constexpr uint64_t kMinKeyBudget = 1'000'000;
constexpr uint64_t kKeyBudgetPerJob = 100;
// How deep GitLab flattens lists nested in lists.
constexpr int kMaxFlattenDepth = 10;
// Inherited keys of one mapping, all layers together, grouped by scanning
// below this many.
constexpr size_t kScanKeysBelow = 48;
// The depth of extends: chains GitLab follows; deeper ones fail before linting.
constexpr int kMaxExtendsDepth = 12;

// One body's say on a key: the value, where it is written.
struct Layer {
  const Value* V = nullptr;
  const std::string* File = nullptr;
  int KeyLine = 0;
};
// Lowest priority first; the last one wins.
using Layers = std::vector<Layer>;

bool isInputPlaceholder(const std::string& text) { return text.find("$[[") != std::string::npos; }

std::string kindName(const Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "null";
    case model::Kind::Bool: return "a boolean";
    case model::Kind::Int: return "an integer";
    case model::Kind::Float: return "a number";
    case model::Kind::String: return "a text";
    case model::Kind::Sequence: return "a list";
    case model::Kind::Mapping: return "a mapping";
  }
  return "null";
}

uint16_t kindBit(const Value& v) {
  switch (v.kind()) {
    case model::Kind::Bool: return kBool;
    case model::Kind::Int: return kInt;
    case model::Kind::Float: return kFloat;
    case model::Kind::String: return kText;
    case model::Kind::Sequence: return kList;
    case model::Kind::Mapping: return v.IsMapping() ? kMap : 0;
    case model::Kind::Null: return 0;
  }
  return 0;
}

// "a text, a list of texts or a mapping".
std::string expected(const Shape& s) {
  std::vector<std::string> parts;
  if ((s.Kinds & kText) != 0) parts.push_back(s.Enum.empty() ? "a text" : "one of the accepted texts");
  if ((s.Kinds & kBool) != 0) parts.push_back("a boolean");
  if ((s.Kinds & kInt) != 0) parts.push_back("an integer");
  if ((s.Kinds & kFloat) != 0) parts.push_back("a number");
  if ((s.Kinds & kList) != 0) {
    if (s.Item != nullptr && s.Item->Kinds == kText) {
      parts.push_back("a list of texts");
    } else if (s.Item != nullptr && s.Item->Kinds == kInt) {
      parts.push_back("a list of integers");
    } else if (s.Item != nullptr && s.Item->Kinds == kMap) {
      parts.push_back("a list of mappings");
    } else {
      parts.push_back("a list");
    }
  }
  if ((s.Kinds & kMap) != 0) parts.push_back("a mapping");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " or " : ", ";
    out += parts[i];
  }
  return out;
}

std::string joined(std::span<const std::string_view> values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The known key closest to key, when it is close enough to be a slip: at
// most two edits, and fewer than a third of the key.
std::string_view nearestKey(std::string_view key, std::span<const Field> fields) {
  std::string_view best;
  size_t bestDistance = 3;
  for (const Field& f : fields) {
    size_t d = editDistance(key, f.Key);
    if (d < bestDistance && d * 3 <= std::max(key.size(), f.Key.size())) {
      best = f.Key;
      bestDistance = d;
    }
  }
  return best;
}

const RE2& durationText() {
  // GitLab reads durations leniently: numbers with or without a unit, units
  // spelt out or cut short, groups separated by blanks, commas or "and".
  static const RE2 re(
      R"((?i)^\s*(\d+(\.\d+)?\s*(years?|yrs?|y|months?|mos?|weeks?|wks?|w|days?|d|hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s)?\s*(,|and)?\s*)+$)");
  return re;
}

// Why text breaks pattern, or "" when it does not.
std::string patternProblem(TextPattern pattern, const std::string& text) {
  switch (pattern) {
    case TextPattern::None: return "";
    case TextPattern::ProjectPath:
      if (text.size() < 3 || text.front() == '/' || text.back() == '/' || text.find('/') == std::string::npos) {
        return "expected a project path like 'group/project', without a leading or trailing slash";
      }
      return "";
    case TextPattern::CacheKey:
      if (text.find('/') != std::string::npos || text.find("%2F") != std::string::npos ||
          text.find("%2f") != std::string::npos) {
        return "a cache key cannot contain '/'";
      }
      if (!text.empty() && text.find_first_not_of('.') == std::string::npos) return "a cache key cannot be only dots";
      return "";
    case TextPattern::Duration:
      if (RE2::FullMatch(text, durationText())) return "";
      return "expected a duration like '30 minutes', '1h 30m' or '2 days'";
    case TextPattern::ExpireIn:
      if (text == "never" || RE2::FullMatch(text, durationText())) return "";
      return "expected a duration like '30 minutes', '1h 30m' or '2 days', or 'never'";
  }
  return "";
}

// Where a value sits, as messages show it ("artifacts:paths[0]"): built up
// as the walk descends and written out only for a finding.
struct Path {
  const Path* Up = nullptr;
  std::string_view Key;
  size_t Index = 0;
  bool IsElement = false;  // Index in a list rather than Key in a mapping

  std::string Text() const {
    std::string up = Up != nullptr ? Up->Text() : "";
    if (IsElement) return up + "[" + std::to_string(Index) + "]";
    return up.empty() ? std::string(Key) : up + ":" + std::string(Key);
  }
};

using CodeSet = std::set<std::string, std::less<>>;

// Keys are short and most differ in length or first letter, which settles
// them without a call to compare.
bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Every job's every key is looked up here, so the scan stops at its field
// (each is listed once).
const Field* findField(const Shape& s, std::string_view key) {
  for (const Field& f : s.Fields) {
    if (sameKey(f.Key, key)) return &f;
  }
  return nullptr;
}

// The buffers a walk groups a mapping's keys in, one set per depth of
// nesting, kept from one job's walk to the next.
struct Scratch {
  std::vector<std::pair<std::string_view, Layer>> All;
  // Per entry of All: its field (null: none) and its group, numbered in
  // order of first appearance.
  std::vector<const Field*> FieldOf;
  std::vector<uint32_t> GroupOf;
  // Per group: its first entry, and where its says start in Sorted.
  std::vector<uint32_t> Head;
  std::vector<uint32_t> Start;
  // Per field of the shape: its group, kNoGroup when it has none yet.
  std::vector<uint32_t> GroupOfField;
  std::vector<Layer> Sorted;
};
constexpr uint32_t kNoGroup = UINT32_MAX;
using ScratchPool = std::vector<std::unique_ptr<Scratch>>;

struct PairHash {
  size_t operator()(const std::pair<const Value*, const Shape*>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};

// What the walks of one run keep for each other: buffers, and the
// inherited lists and mappings found clean (see Walker::inherited).
struct WalkMemory {
  ScratchPool Scratch;
  std::unordered_set<std::pair<const Value*, const Shape*>, PairHash> Clean;
};

class Walker {
 public:
  // codes: the rules that already reported about this job (or the level).
  Walker(Findings& out, WalkMemory& memory, std::string job, const CodeSet& codes, uint64_t& budget)
      : out_(out), memory_(memory), job_(std::move(job)), codes_(codes), budget_(budget) {}

  // Judges the value at path (nullptr: the top) against s.
  void value(const Shape& s, std::span<const Layer> layers, const Path* path) {
    const Layer& top = layers.back();
    const Value& v = *top.V;
    if (v.IsNull() || v.IsReference()) return;
    if (!s.Owner.empty() && codes_.contains(s.Owner)) {
      silenced_ = true;
      return;
    }

    const uint16_t bit = kindBit(v);
    if (bit == 0) return;  // a mapping with a non-text key: no shape test matches it
    if ((s.Kinds & bit) == 0) {
      if (v.IsString() && (isInputPlaceholder(v.Text()) || (s.Variables && v.Text().starts_with('$')))) return;
      add(rules::WrongType, top, lineOf(top),
          "'" + text(path) + "' must be " + expected(s) + ", found " + kindName(v));
      return;
    }
    if (v.IsString()) {
      text(s, top, path);
    } else if (v.IsSequence()) {
      if (s.Item != nullptr) items(*s.Item, v, top.File, path);
    } else if (v.IsMapping()) {
      // A mapping the table says nothing about (step inputs, provider
      // settings) is left as written.
      if (s.Fields.empty() && s.AnyKey == nullptr) return;
      mapping(s, layers, path);
    }
  }

  // The elements of a list. A list inside it, where the elements may not be
  // lists, is one that an anchor or !reference spliced in: GitLab flattens
  // it, so its elements count as elements of the outer list.
  void items(const Shape& item, const Value& list, const std::string* file, const Path* path, int depth = 0) {
    const auto& all = list.Items();
    for (size_t i = 0; i < all.size(); ++i) {
      const Path at{path, {}, i, true};
      if (all[i].IsSequence() && (item.Kinds & kList) == 0 && depth < kMaxFlattenDepth) {
        items(item, all[i], file, &at, depth + 1);
        continue;
      }
      const Layer one{&all[i], file, all[i].Line()};
      value(item, {&one, 1}, &at);
    }
  }

  // The keys of a mapping merged from layers, as GitLab's deep merge sees it:
  // the mappings at the end of the chain merge, anything else replaces them.
  void mapping(const Shape& s, std::span<const Layer> layers, const Path* path) {
    size_t first = layers.size() - 1;
    while (first > 0 && layers[first - 1].V->IsMapping()) --first;
    if (first + 1 == layers.size()) {
      // One body: each key has one say.
      for (const auto& e : layers.back().V->Entries()) {
        if (!e.KeyIsText) continue;
        const Layer one{&e.Val, layers.back().File, e.KeyLine};
        if (!key(s, e.Key, {&one, 1}, path)) return;
      }
      return;
    }
    // Each key with its says in layer order, keys in order of first
    // appearance. A job's few layers of a dozen keys each are grouped in
    // buffers; a wide template inherited by many jobs (hundreds of names
    // under variables:) goes through a table.
    // Mappings nest, so each depth has buffers of its own.
    auto& pool = memory_.Scratch;
    if (pool.size() <= depth_) pool.push_back(std::make_unique<Scratch>());
    Scratch& own = *pool[depth_];
    struct Deeper {
      size_t& Depth;
      explicit Deeper(size_t& d) : Depth(d) { ++Depth; }
      ~Deeper() { --Depth; }
    } deeper{depth_};
    auto& all = own.All;
    all.clear();
    size_t ownFrom = 0;  // where the entries of the last, the job's own, layer start
    for (size_t i = first; i < layers.size(); ++i) {
      if (i + 1 == layers.size()) ownFrom = all.size();
      for (const auto& e : layers[i].V->Entries()) {
        if (e.KeyIsText) all.emplace_back(e.Key, Layer{&e.Val, layers[i].File, e.KeyLine});
      }
    }
    if (all.size() < kScanKeysBelow) {
      group(s, own, ownFrom, path);
      return;
    }
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, std::vector<Layer>> byKey;
    for (const auto& [k, layer] : all) {
      auto [at, fresh] = byKey.try_emplace(k);
      if (fresh) keys.push_back(k);
      at->second.push_back(layer);
    }
    for (std::string_view k : keys) {
      if (!key(s, k, byKey.at(k), path)) return;
    }
  }

  // The says of a few layers' keys grouped by key: a key that is a field by
  // its field's slot, any other (rare: unknown keys, names) by comparing it
  // with the other such keys. Then each key is judged with its says.
  void group(const Shape& s, Scratch& own, size_t ownFrom, const Path* path) {
    const auto& all = own.All;
    const size_t n = all.size();
    own.FieldOf.resize(n);
    own.GroupOf.resize(n);
    own.Head.clear();
    own.GroupOfField.resize(std::max(own.GroupOfField.size(), s.Fields.size()), kNoGroup);
    for (size_t e = 0; e < n; ++e) {
      const Field* f = findField(s, all[e].first);
      own.FieldOf[e] = f;
      uint32_t g = kNoGroup;
      if (f != nullptr) {
        uint32_t& slot = own.GroupOfField[static_cast<size_t>(f - s.Fields.data())];
        if (slot == kNoGroup) slot = static_cast<uint32_t>(own.Head.size());
        g = slot;
      } else {
        for (size_t h = 0; h < own.Head.size() && g == kNoGroup; ++h) {
          const uint32_t head = own.Head[h];
          if (own.FieldOf[head] == nullptr && sameKey(all[head].first, all[e].first)) g = static_cast<uint32_t>(h);
        }
        if (g == kNoGroup) g = static_cast<uint32_t>(own.Head.size());
      }
      if (g == own.Head.size()) own.Head.push_back(static_cast<uint32_t>(e));
      own.GroupOf[e] = g;
    }
    // The slots are left as found for the next mapping of the same depth.
    for (size_t e = 0; e < n; ++e) {
      if (own.FieldOf[e] != nullptr) own.GroupOfField[static_cast<size_t>(own.FieldOf[e] - s.Fields.data())] = kNoGroup;
    }
    // Each group's says together, in layer order: a counting sort.
    const size_t groups = own.Head.size();
    own.Start.assign(groups + 1, 0);
    for (size_t e = 0; e < n; ++e) ++own.Start[own.GroupOf[e] + 1];
    for (size_t g = 0; g < groups; ++g) own.Start[g + 1] += own.Start[g];
    own.Sorted.resize(n);
    for (size_t e = 0; e < n; ++e) own.Sorted[own.Start[own.GroupOf[e]]++] = all[e].second;
    for (size_t g = groups; g > 0; --g) own.Start[g] = own.Start[g - 1];
    own.Start[0] = 0;
    for (size_t g = 0; g < groups; ++g) {
      const std::span<const Layer> sub(own.Sorted.data() + own.Start[g], own.Start[g + 1] - own.Start[g]);
      const uint32_t head = own.Head[g];
      const bool inheritedWhole = sub.size() == 1 && head < ownFrom;
      if (!judge(s, own.FieldOf[head], all[head].first, sub, path, inheritedWhole)) return;
    }
  }

  // What the top-level path of messages is called: "a job", "'default'".
  void setOwnerName(std::string name) { owner_ = std::move(name); }

  // Whether this job has had all the findings it may have.
  bool full() const { return made_ >= kMaxFindingsPerJob; }

  void add(const Rule& rule, const Layer& at, int line, std::string message) {
    if (++made_ > kMaxFindingsPerJob) return;
    Finding f = rule.ForJob(job_, std::move(message));
    f.File = at.File != nullptr ? *at.File : "";
    f.Line = line;
    out_.push_back(std::move(f));
  }

 private:
  static int lineOf(const Layer& l) { return l.V->Line() > 0 ? l.V->Line() : l.KeyLine; }
  static std::string text(const Path* path) { return path != nullptr ? path->Text() : ""; }

  // A list or mapping a job inherits whole from a template is walked again
  // for every job inheriting it, and nothing in a walk but its findings
  // depends on the job: once it has walked clean (no finding, none held back
  // by an older rule's report or by the cap), it is clean for every job.
  void inherited(const Shape& s, const Layer& one, const Path* path) {
    if (one.V->IsScalar() || full()) {
      value(s, {&one, 1}, path);
      return;
    }
    const std::pair<const Value*, const Shape*> id{one.V, &s};
    if (memory_.Clean.contains(id)) return;
    const size_t made = made_;
    const bool outer = silenced_;
    silenced_ = false;
    value(s, {&one, 1}, path);
    if (made_ == made && !silenced_ && budget_ > 0) memory_.Clean.insert(id);
    silenced_ = silenced_ || outer;
  }

  // One key of a mapping at path, with its says; false once the walk's
  // budget is spent.
  bool key(const Shape& s, std::string_view key, std::span<const Layer> sub, const Path* path) {
    return judge(s, findField(s, key), key, sub, path, false);
  }

  // The same with the key's field (null: not one) found. inheritedWhole:
  // its one say is a template's.
  bool judge(const Shape& s, const Field* field, std::string_view key, std::span<const Layer> sub,
             const Path* path, bool inheritedWhole) {
    if (budget_ == 0) return false;
    --budget_;
    const Path child{path, key, 0};
    if (field == nullptr) {
      if (s.AnyKey != nullptr) {
        inheritedWhole ? inherited(*s.AnyKey, sub.back(), &child) : value(*s.AnyKey, sub, &child);
        return true;
      }
      if (full()) return true;
      std::string msg = "unknown key " + model::QuoteExcerpt(key) + " in " + (path == nullptr ? owner_ : "'" + path->Text() + "'");
      if (std::string_view near = nearestKey(key, s.Fields); !near.empty()) {
        msg += "; did you mean '" + std::string(near) + "'?";
      }
      add(rules::UnknownKey, sub.back(), sub.back().KeyLine, msg);
      return true;
    }
    if (field->Deprecated == "ignored") {
      add(rules::DeprecatedKeyword, sub.back(), sub.back().KeyLine,
          "'" + child.Text() + "' has no effect here; GitLab ignores it");
    } else if (!field->Deprecated.empty()) {
      add(rules::DeprecatedKeyword, sub.back(), sub.back().KeyLine,
          "'" + child.Text() + "' is deprecated; use " + std::string(field->Deprecated) + " instead");
    }
    if (field->Value == nullptr) return true;
    inheritedWhole ? inherited(*field->Value, sub.back(), &child) : value(*field->Value, sub, &child);
    return true;
  }

  void text(const Shape& s, const Layer& at, const Path* path) {
    const std::string& t = at.V->Text();
    if (isInputPlaceholder(t)) return;
    if (!s.Enum.empty() && !(s.Variables && t.find('$') != std::string::npos) &&
        std::find(s.Enum.begin(), s.Enum.end(), t) == s.Enum.end()) {
      add(rules::EnumValue, at, lineOf(at),
          "'" + text(path) + "' has invalid value " + model::QuoteExcerpt(t) + "; valid: " + joined(s.Enum));
      return;
    }
    // A variable is expanded later; what it holds is not known here.
    if (s.Pattern == TextPattern::None || t.find('$') != std::string::npos) return;
    std::string problem = patternProblem(s.Pattern, t);
    if (!problem.empty()) {
      add(rules::PatternValue, at, lineOf(at), "'" + text(path) + "' has invalid value " + model::QuoteExcerpt(t) + "; " + problem);
    }
  }

  Findings& out_;
  WalkMemory& memory_;
  size_t depth_ = 0;
  // Whether an older rule's report has held a finding back (since the
  // innermost inherited() began).
  bool silenced_ = false;
  std::string job_;
  const CodeSet& codes_;
  uint64_t& budget_;
  size_t made_ = 0;
  std::string owner_ = "a job";
};

// The bodies a job is merged from, lowest priority first, the way extends:
// flattening merges them: each base's own chain, in extends: order, then the
// job's own body. A job with a base that does not exist stays as written.
// Thousands of jobs share a few bases, so each base's chain is looked up
// once (per depth: the depth limit may cut it).
class layerCollector {
 public:
  explicit layerCollector(const model::Pipeline& p) : p_(p) {}

  void collect(const std::string& name, const model::Job& job, Layers& out) { collect(name, &job, 0, out); }

 private:
  void collect(const std::string& name, const model::Job* job, int depth, Layers& out) {
    auto raw = p_.RawJobs.find(name);
    if (raw == p_.RawJobs.end()) return;
    if (job == nullptr) {
      auto it = p_.Jobs.find(name);
      if (it == p_.Jobs.end()) return;
      job = &it->second;
    }
    std::vector<const std::string*> bases;
    if (const Value* ext = raw->second.Find("extends"); ext != nullptr && depth < kMaxExtendsDepth) {
      if (ext->IsString()) bases.push_back(&ext->Text());
      for (const Value& b : ext->Items()) {
        if (b.IsString()) bases.push_back(&b.Text());
      }
    }
    bool allKnown = std::all_of(bases.begin(), bases.end(), [&](const std::string* b) {
      return *b != name && p_.RawJobs.contains(*b);
    });
    if (allKnown) {
      for (const std::string* b : bases) base(*b, depth + 1, out);
    }
    out.push_back(Layer{&raw->second, &job->File, job->Line});
  }

  void base(const std::string& name, int depth, Layers& out) {
    auto [at, fresh] = chains_.try_emplace({name, depth});
    if (fresh) collect(name, nullptr, depth, at->second);
    out.insert(out.end(), at->second.begin(), at->second.end());
  }

  const model::Pipeline& p_;
  std::map<std::pair<std::string_view, int>, Layers> chains_;
};

void checkHeader(const model::Pipeline& p, Findings& out, const CodeSet& codes, uint64_t& budget) {
  WalkMemory memory;
  Walker w(out, memory, "", codes, budget);
  auto finding = [&](int line, std::string msg) {
    w.add(rules::SpecHeader, Layer{nullptr, &p.SourceFile, line}, line, std::move(msg));
  };
  // A spec: beside the configuration holding what a header holds; one
  // holding job keywords is a job that happens to be named spec.
  auto inline_ = p.RawGlobals.find("spec");
  if (inline_ != p.RawGlobals.end() &&
      (inline_->second.Has("inputs") || inline_->second.Has("include") || inline_->second.Has("component"))) {
    auto at = p.GlobalLines.find("spec");
    finding(at != p.GlobalLines.end() ? at->second : inline_->second.Line(),
            "'spec' must be in a header document of its own, separated from the configuration by '---'");
  }
  if (p.Header.IsNull()) return;
  w.setOwnerName("the header");
  Layers top{Layer{&p.Header, &p.SourceFile, p.Header.Line()}};
  const Value* spec = p.Header.Find("spec");
  const Value* inputs = spec != nullptr ? spec->Find("inputs") : nullptr;
  // Input options are the header's own problem, so they get its rule.
  if (inputs != nullptr && inputs->IsMapping()) {
    for (const auto& in : inputs->Entries()) {
      if (!in.Val.IsMapping()) continue;
      const std::string at = "input '" + in.Key + "'";
      for (const auto& opt : in.Val.Entries()) {
        static const std::set<std::string, std::less<>> kOptions{"default", "description", "options",
                                                                 "regex",   "type",        "rules"};
        if (kOptions.contains(opt.Key)) continue;
        std::string msg = at + ": unknown option " + model::QuoteExcerpt(opt.Key) +
                          "; valid: default, description, options, regex, type, rules";
        finding(opt.KeyLine, msg);
      }
      const Value* options = in.Val.Find("options");
      const Value* def = in.Val.Find("default");
      if (options != nullptr && options->IsSequence() && def != nullptr && def->IsScalar() && !def->IsNull()) {
        bool listed = std::any_of(options->Items().begin(), options->Items().end(),
                                  [&](const Value& o) { return o.IsScalar() && o.Text() == def->Text(); });
        if (!listed) {
          finding(def->Line(), at + ": default " + model::QuoteExcerpt(def->Text()) + " is not among its 'options'");
        }
      }
      const Value* desc = in.Val.Find("description");
      if (desc != nullptr && desc->IsString() && util::RuneCount(desc->Text()) > kMaxInputDescription) {
        finding(desc->Line(), at + ": description is " + std::to_string(util::RuneCount(desc->Text())) +
                                  " characters long; GitLab accepts at most " +
                                  std::to_string(kMaxInputDescription));
      }
    }
  }
  // Kinds and keys of the rest, input options aside (reported above).
  w.mapping(HeaderShape(), top, nullptr);
}

// Job name ("" for the pipeline) → the codes already reported about it.
std::map<std::string, CodeSet, std::less<>> codesByJob(const Findings& findings) {
  std::map<std::string, CodeSet, std::less<>> out;
  for (const Finding& f : findings) out[f.Job].insert(f.Rule);
  return out;
}

}  // namespace

Findings checkKeywordTable(const model::Pipeline& p, const Findings& earlier) {
  Findings out;
  const auto codes = codesByJob(earlier);
  static const CodeSet kNone;
  auto codesOf = [&](const std::string& job) -> const CodeSet& {
    auto it = codes.find(job);
    return it == codes.end() ? kNone : it->second;
  };
  const CodeSet& pipelineCodes = codesOf("");
  uint64_t budget = std::max<uint64_t>(kMinKeyBudget, kKeyBudgetPerJob * p.Jobs.size());

  // The top level: the keys that are not jobs. A default:, workflow: or
  // variables: that included files merged into is skipped: its lines could
  // belong to any of the files.
  {
    WalkMemory memory;
    Walker w(out, memory, "", pipelineCodes, budget);
    w.setOwnerName("the top level");
    for (const Field& f : TopLevelShape().Fields) {
      auto it = p.RawGlobals.find(std::string(f.Key));
      if (it == p.RawGlobals.end()) continue;
      if (p.IncludedGlobals.contains(it->first)) continue;
      // A key the root file does not write came from an included file,
      // whose lines these are not.
      auto at = p.GlobalLines.find(it->first);
      if (at == p.GlobalLines.end()) continue;
      const int line = at->second;
      Layers layer{Layer{&it->second, &p.SourceFile, line}};
      const Path path{nullptr, f.Key, 0};
      if (!f.Deprecated.empty()) {
        w.add(rules::DeprecatedKeyword, layer.back(), line,
              "top-level '" + std::string(f.Key) + "' is deprecated; use " + std::string(f.Deprecated) + " instead");
      }
      w.value(*f.Value, layer, &path);
    }
  }
  checkHeader(p, out, pipelineCodes, budget);

  layerCollector chains(p);
  Layers layers;
  WalkMemory memory;
  for (const auto& [name, job] : p.Jobs) {
    if (name.starts_with('.')) continue;
    layers.clear();
    chains.collect(name, job, layers);
    if (layers.empty()) continue;
    if (budget == 0) break;
    Walker w(out, memory, name, codesOf(name), budget);
    if (job.Trigger->IsNull()) {
      w.value(JobShape(), layers, nullptr);
    } else {
      w.setOwnerName("a trigger job");
      w.value(TriggerJobShape(), layers, nullptr);
    }
  }
  return out;
}

}  // namespace linter

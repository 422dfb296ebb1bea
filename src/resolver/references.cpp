#include "resolver/references.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/parser.h"
#include "model/yaml.h"
#include "util/text.h"

namespace resolver {

namespace {

using model::Value;
using Path = std::vector<std::string>;
using MergedJobs = std::map<std::string, model::Value>;

// The top-level keys whose decoded form the pipeline record keeps.
const std::set<std::string, std::less<>> kDecodedGlobals{"stages", "variables", "default", "workflow"};

// Items and entries shown in a message before "…" cuts the list short.
constexpr size_t kShownItems = 8;

// Values that resolving may build in all. Lists spliced into lists that are
// spliced again grow like YAML's "billion laughs"; an ordinary pipeline stays
// far below this.
constexpr uint64_t kMinBudget = 1'000'000;
constexpr uint64_t kBudgetPerJob = 100;

// What one reference stands for.
struct outcome {
  Value value;
  int levels = 0;     // references hanging one below the other, itself included
  bool kept = false;  // left in place: what it names may be in an unread include
};

// A tag's value as GitLab's messages show it (Ruby's inspect): texts in
// double quotes, lists in square brackets. Texts are cut to an excerpt.
std::string inspect(const Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "nil";
    case model::Kind::String: return model::QuoteExcerpt(v.Text());
    case model::Kind::Sequence: {
      std::string s = "[";
      for (size_t i = 0; i < v.Items().size(); ++i) {
        if (i > 0) s += ", ";
        if (i == kShownItems) return s + "\u2026]";
        s += inspect(v.Items()[i]);
      }
      return s + "]";
    }
    case model::Kind::Mapping: {
      std::string s = "{";
      for (size_t i = 0; i < v.Entries().size(); ++i) {
        if (i > 0) s += ", ";
        if (i == kShownItems) return s + "\u2026}";
        s += model::QuoteExcerpt(v.Entries()[i].Key) + "=>" + inspect(v.Entries()[i].Val);
      }
      return s + "}";
    }
    case model::Kind::Int:
    case model::Kind::Float:
    case model::Kind::Bool: return v.Text().substr(0, 40);  // numbers and booleans as written
  }
  return "";
}

// GitLab takes a referenced value that is null or false for one that is not
// there ("could not be found").
bool counts(const Value& v) { return !v.IsNull() && !(v.IsBool() && !v.AsBool()); }

class referenceResolver {
 public:
  referenceResolver(const model::Pipeline& p, bool complete, const MergedJobs* merged)
      : p_(p), complete_(complete), merged_(merged), budget_(std::max<uint64_t>(kMinBudget, kBudgetPerJob * p.RawJobs.size())) {}

  // v with every reference in it replaced by what it names; levels receives
  // the deepest nesting met, changed whether anything was replaced. file is
  // where v was written, for messages.
  util::Result<Value> resolve(const Value& v, const std::string& file, int& levels, bool& changed) {
    if (!v.HoldsReference()) return v;
    if (v.IsReference()) {
      auto o = follow(v, file);
      if (!o) return std::unexpected(o.error());
      levels = std::max(levels, o->levels);
      if (o->kept) return v;
      changed = true;
      return o->value;
    }
    if (v.IsSequence()) {
      std::vector<Value> items;
      items.reserve(v.Size());
      for (const auto& item : v.Items()) {
        if (!item.IsReference()) {
          auto r = resolve(item, file, levels, changed);
          if (!r) return r;
          items.push_back(std::move(*r));
          continue;
        }
        auto o = follow(item, file);
        if (!o) return std::unexpected(o.error());
        levels = std::max(levels, o->levels);
        if (o->kept) {
          items.push_back(item);
          continue;
        }
        changed = true;
        // GitLab's list keywords flatten what a reference brings into them;
        // splicing here gives the list they end up with.
        if (o->value.IsSequence()) {
          items.insert(items.end(), o->value.Items().begin(), o->value.Items().end());
        } else {
          items.push_back(o->value);
        }
      }
      if (auto st = charge(items.size()); !st) return std::unexpected(st.error());
      return Value::Sequence(std::move(items), v.Line(), v.Tag());
    }
    std::vector<model::MapEntry> entries(v.Entries().begin(), v.Entries().end());
    for (auto& e : entries) {
      auto r = resolve(e.Val, file, levels, changed);
      if (!r) return r;
      e.Val = std::move(*r);
    }
    if (auto st = charge(entries.size()); !st) return std::unexpected(st.error());
    return Value::Mapping(std::move(entries), v.Line(), v.Tag());
  }

  // Where the top-level key name was written.
  std::string fileOf(const std::string& name) const {
    auto job = p_.Jobs.find(name);
    return job != p_.Jobs.end() && !job->second.File.empty() ? job->second.File : p_.SourceFile;
  }

 private:
  util::Status charge(uint64_t n) {
    if (n <= budget_) {
      budget_ -= n;
      return {};
    }
    return util::Fail("!reference tags expand to more than " +
                      std::to_string(std::max<uint64_t>(kMinBudget, kBudgetPerJob * p_.RawJobs.size())) +
                      " values in all; refusing to resolve them");
  }

  static std::string at(const std::string& file, const Value& tag) {
    return (file.empty() ? "line " : file + ":") + std::to_string(tag.Line()) + ": ";
  }

  const Value* topLevel(const std::string& name) const {
    if (auto it = p_.RawJobs.find(name); it != p_.RawJobs.end()) return &it->second;
    if (auto it = p_.RawGlobals.find(name); it != p_.RawGlobals.end()) return &it->second;
    return nullptr;
  }

  // The first two steps of a path. A job that extends: others is seen as
  // merged, as GitLab resolves references after extends:; the merged body
  // holds only the keys a job record reads, so other keys come from the
  // body as written.
  const Value* firstSteps(const Path& path) const {
    const Value* raw = topLevel(path[0]);
    const Value* merged = nullptr;
    if (merged_ != nullptr) {
      if (auto it = merged_->find(path[0]); it != merged_->end()) merged = &it->second;
    }
    if (path.size() == 1) return merged != nullptr ? merged : raw;
    if (merged != nullptr) {
      if (const Value* v = merged->Find(path[1])) return v;
    }
    return raw != nullptr && raw->IsAnyMapping() && !raw->IsReference() ? raw->Find(path[1]) : nullptr;
  }

  util::Result<outcome> follow(const Value& tag, const std::string& file) {
    const std::string shown = "!reference " + inspect(tag.IsScalar() ? Value::String(tag.Text()) : tag);
    bool valid = tag.IsSequence() && tag.Size() > 0;
    for (const auto& item : tag.Items()) valid = valid && item.IsString();
    if (!valid) return util::Fail(at(file, tag) + shown + " is not valid");

    Path path;
    for (const auto& item : tag.Items()) path.push_back(item.Text());
    if (auto it = memo_.find(path); it != memo_.end()) return it->second;
    if (inProgress_.contains(path)) return util::Fail(at(file, tag) + shown + " is part of a circular chain");
    // Checked on the way down as well, so a long chain never runs deep.
    if (inProgress_.size() >= static_cast<size_t>(MaxReferenceNesting)) return tooDeep(file, tag, shown);

    auto missing = [&]() -> util::Result<outcome> {
      if (complete_) return util::Fail(at(file, tag) + shown + " could not be found");
      outcome o{tag, 0, true};
      memo_.emplace(path, o);
      return o;
    };

    // Every step after the first is a key of a mapping as written: GitLab
    // neither indexes lists nor follows a reference met halfway.
    const Value* target = firstSteps(path);
    for (size_t i = 2; i < path.size() && target != nullptr; ++i) {
      target = target->IsAnyMapping() && !target->IsReference() ? target->Find(path[i]) : nullptr;
    }
    if (target == nullptr) return missing();

    inProgress_.insert(path);
    int levels = 0;
    bool changed = false;
    auto value = resolve(*target, fileOf(path[0]), levels, changed);
    inProgress_.erase(path);
    if (!value) return std::unexpected(value.error());
    if (value->IsReference()) return missing();  // it names something left in place
    if (!counts(*value)) return missing();
    if (levels + 1 > MaxReferenceNesting) return tooDeep(file, tag, shown);
    outcome o{std::move(*value), levels + 1, false};
    memo_.emplace(path, o);
    return o;
  }

  static util::Result<outcome> tooDeep(const std::string& file, const Value& tag, const std::string& shown) {
    return util::Fail(at(file, tag) + shown + " nests references more than " + std::to_string(MaxReferenceNesting) +
                      " levels deep");
  }

  const model::Pipeline& p_;
  bool complete_;
  const MergedJobs* merged_;
  uint64_t budget_;
  std::map<Path, outcome> memo_;
  std::set<Path> inProgress_;
};

}  // namespace

util::Status ResolveReferences(model::Pipeline& pipeline, bool includesComplete, const MergedJobs* merged) {
  referenceResolver r(pipeline, includesComplete, merged);

  // Everything is resolved against the tables as written and decoded before
  // anything changes, so a failure leaves the pipeline as it was.
  std::vector<std::pair<std::string, Value>> bodies;
  for (const auto& [name, raw] : pipeline.RawJobs) {
    int levels = 0;
    bool changed = false;
    auto v = r.resolve(raw, r.fileOf(name), levels, changed);
    if (!v) return std::unexpected(v.error());
    if (changed) bodies.emplace_back(name, std::move(*v));
  }
  std::vector<std::pair<std::string, Value>> globals;
  for (const auto& [name, raw] : pipeline.RawGlobals) {
    int levels = 0;
    bool changed = false;
    auto v = r.resolve(raw, pipeline.SourceFile, levels, changed);
    if (!v) return std::unexpected(v.error());
    if (changed) globals.emplace_back(name, std::move(*v));
  }

  // A flattened job's record comes from its merged body, resolved in turn.
  std::vector<std::pair<std::string, model::Job>> records;
  auto decode = [&](const std::string& name, const Value& body) -> util::Status {
    auto job = model::DecodeJob(body);
    if (!job) return util::FailWrap("parsing job " + util::Quote(name), job.error());
    records.emplace_back(name, std::move(*job));
    return {};
  };
  for (const auto& [name, body] : bodies) {
    if (merged != nullptr && merged->contains(name)) continue;
    if (auto st = decode(name, body); !st) return st;
  }
  if (merged != nullptr) {
    for (const auto& [name, body] : *merged) {
      int levels = 0;
      bool changed = false;
      auto v = r.resolve(body, r.fileOf(name), levels, changed);
      if (!v) return std::unexpected(v.error());
      if (!changed) continue;
      if (auto st = decode(name, *v); !st) return st;
    }
  }
  std::vector<model::MapEntry> decodedGlobals;
  for (const auto& [name, value] : globals) {
    if (kDecodedGlobals.contains(name)) decodedGlobals.push_back(model::MapEntry{name, value});
  }
  model::Pipeline top;
  if (auto st = model::DecodePipelineKeys(Value::Mapping(std::move(decodedGlobals)), &top); !st) {
    return util::FailWrap("parsing pipeline structure", st.error());
  }

  for (auto& [name, record] : records) {
    model::Job& current = pipeline.Jobs.at(name);
    record.Name = current.Name;
    record.File = current.File;
    record.Line = current.Line;
    current = std::move(record);
  }
  for (auto& [name, body] : bodies) pipeline.RawJobs.at(name) = std::move(body);
  for (auto& [name, value] : globals) {
    if (name == "stages") {
      // Stages added since (from includes, from the configuration) follow.
      for (const auto& s : pipeline.Stages) {
        if (std::find(top.Stages.begin(), top.Stages.end(), s) == top.Stages.end()) top.Stages.push_back(s);
      }
      pipeline.Stages = std::move(top.Stages);
    } else if (name == "variables") {
      for (auto& [var, v] : top.Variables) pipeline.Variables.insert_or_assign(var, std::move(v));
    } else if (name == "default") {
      pipeline.Default = std::move(top.Default);
    } else if (name == "workflow") {
      pipeline.Workflow = std::move(top.Workflow);
    }
    pipeline.RawGlobals.at(name) = std::move(value);
  }
  return {};
}

}  // namespace resolver

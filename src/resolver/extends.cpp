#include "resolver/extends.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/parser.h"
#include "util/text.h"

namespace resolver {

namespace {

enum class Mark : uint8_t { Unvisited, InProgress, Done };

// Lookup key of a mapping entry: a key written as an integer or boolean must
// not meet the text key with the same spelling.
std::string entryKey(const model::MapEntry& e) {
  std::string k(1, e.KeyIsText ? 't' : 'n');
  k += e.Key;
  return k;
}

}  // namespace

util::Result<std::vector<std::string>> parseExtends(const model::Value& extends) {
  if (extends.IsNull()) return std::vector<std::string>{};
  if (extends.IsString()) return std::vector<std::string>{extends.Text()};
  if (!extends.IsSequence()) return util::Fail("unexpected type " + extends.TypeName());
  std::vector<std::string> bases;
  bases.reserve(extends.Size());
  for (const auto& item : extends.Items()) {
    if (!item.IsString()) return util::Fail("expected string item, got " + item.TypeName());
    bases.push_back(item.Text());
  }
  return bases;
}

util::Result<std::vector<std::string>> topoSort(const ExtendsTable& table) {
  // A depth-first walk with its own stack: each frame is a job and the index
  // of the next base to look at.
  struct Frame {
    ExtendsTable::const_iterator job;
    size_t next = 0;
  };
  std::unordered_map<std::string_view, Mark> marks;
  marks.reserve(table.size());
  std::vector<std::string> order;
  order.reserve(table.size());
  std::vector<Frame> stack;

  for (auto root = table.begin(); root != table.end(); ++root) {
    if (marks[root->first] == Mark::Done) continue;
    marks[root->first] = Mark::InProgress;
    stack.push_back({root});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const auto& bases = top.job->second;
      if (top.next == bases.size()) {
        marks[top.job->first] = Mark::Done;
        order.push_back(top.job->first);
        stack.pop_back();
        continue;
      }
      const std::string& base = bases[top.next++];
      auto it = table.find(base);
      if (it == table.end()) continue;  // not merged itself: nothing to order
      Mark& mark = marks[it->first];
      if (mark == Mark::InProgress) return util::Fail("cycle in extends involving job " + util::Quote(base));
      if (mark == Mark::Done) continue;
      mark = Mark::InProgress;
      stack.push_back({it});
    }
  }
  return order;
}

model::Value deepMerge(const model::Value& base, const model::Value& override) {
  const auto& baseEntries = base.Entries();
  const auto& overEntries = override.Entries();
  std::vector<model::MapEntry> entries;
  entries.reserve(baseEntries.size() + overEntries.size());
  std::unordered_map<std::string, size_t> index;
  index.reserve(baseEntries.size() + overEntries.size());
  for (const auto& e : baseEntries) {
    index.emplace(entryKey(e), entries.size());
    entries.push_back(e);
  }
  for (const auto& e : overEntries) {
    auto [it, added] = index.emplace(entryKey(e), entries.size());
    if (added) {
      entries.push_back(e);
      continue;
    }
    auto& have = entries[it->second];
    if (have.Val.IsMapping() && e.Val.IsMapping()) {
      have.Val = deepMerge(have.Val, e.Val);
    } else {
      have.Val = e.Val;
    }
    have.KeyLine = e.KeyLine;
  }
  const model::Value& shape = override.IsAnyMapping() ? override : base;
  return model::Value::Mapping(std::move(entries), shape.Line(), shape.Tag());
}

util::Status Resolve(model::Pipeline& pipeline, std::vector<ExtendWarning>& warnings) {
  ExtendsTable table;
  for (const auto& [name, job] : pipeline.Jobs) {
    auto bases = parseExtends(job.Extends);
    if (!bases) return util::FailWrap("job " + util::Quote(name) + ": invalid extends", bases.error());
    if (bases->empty()) continue;
    bool allKnown = true;
    for (const auto& base : *bases) {
      if (!pipeline.RawJobs.contains(base)) {
        warnings.push_back({name, base});
        allKnown = false;
      }
    }
    // Half a chain would give a job keys the author never saw together, so a
    // job with any unknown base stays as written.
    if (allKnown) table.emplace(name, std::move(*bases));
  }
  if (table.empty()) return {};

  auto order = topoSort(table);
  if (!order) return std::unexpected(order.error());

  // Bases that were merged themselves hand on their flattened form, so a
  // chain is inherited whole.
  std::unordered_map<std::string, model::Value> merged;
  merged.reserve(order->size());
  const model::Value noBody{};
  for (const auto& name : *order) {
    model::Value acc;
    for (const auto& base : table.at(name)) {
      auto m = merged.find(base);
      acc = deepMerge(acc, m != merged.end() ? m->second : pipeline.RawJobs.at(base));
    }
    auto own = pipeline.RawJobs.find(name);
    acc = deepMerge(acc, own != pipeline.RawJobs.end() ? own->second : noBody);

    // Decoding the merged value directly gives the record that writing it
    // out as YAML and reading it back would give, without the round trip.
    auto rebuilt = model::DecodeJob(acc);
    if (!rebuilt) {
      return util::FailWrap("job " + util::Quote(name) + ": re-decoding merged definition", rebuilt.error());
    }
    model::Job& current = pipeline.Jobs.at(name);
    rebuilt->Name = name;
    rebuilt->File = current.File;
    rebuilt->Line = current.Line;
    current = std::move(*rebuilt);
    merged.emplace(name, std::move(acc));
  }
  return {};
}

}  // namespace resolver

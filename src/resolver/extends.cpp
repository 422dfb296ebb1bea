#include "resolver/extends.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/parser.h"
#include "util/heap.h"
#include "util/text.h"
#include "util/threads.h"

namespace resolver {

namespace {

enum class Mark : uint8_t { Unvisited, InProgress, Done };

// GitLab lets an entry with extends: sit at most ten entries below the one a
// walk starts from (MAX_NESTING_LEVELS in its Extendable::Entry), so a chain
// may have eleven links and no more.
constexpr size_t kMaxExtendsLinks = 11;

// Keys that all merged mappings together may hold. Sharing keeps an ordinary
// pipeline far below it; what remains above is a file built to blow up.
constexpr uint64_t kMinMergeBudget = 1'000'000;
constexpr uint64_t kMergeBudgetPerJob = 100;

// Merges small mappings by scanning: most job bodies have a handful of keys.
constexpr size_t kScanBelow = 16;

struct mergeBudget {
  uint64_t left = UINT64_MAX;
  bool spent = false;

  void charge(uint64_t n) {
    if (n > left) {
      spent = true;
      left = 0;
    } else {
      left -= n;
    }
  }
};

bool sameKey(const model::MapEntry& a, const model::MapEntry& b) {
  return a.KeyIsText == b.KeyIsText && a.Key == b.Key;
}

model::Value merge(const model::Value& base, const model::Value& override, mergeBudget& budget) {
  const auto& baseEntries = base.Entries();
  const auto& overEntries = override.Entries();
  // Nothing to merge into: the override as it stands (what the copy would
  // equal, line and tag included), shared rather than rebuilt.
  if (baseEntries.empty() && override.IsAnyMapping()) return override;

  std::vector<model::MapEntry> entries;
  entries.reserve(baseEntries.size() + overEntries.size());
  entries.assign(baseEntries.begin(), baseEntries.end());
  // Text keys of base → position; keys are views into base, which outlives
  // the call.
  std::unordered_map<std::string_view, size_t> index;
  if (baseEntries.size() >= kScanBelow) {
    index.reserve(baseEntries.size());
    for (size_t i = 0; i < baseEntries.size(); ++i) {
      if (baseEntries[i].KeyIsText) index.emplace(baseEntries[i].Key, i);
    }
  }
  auto find = [&](const model::MapEntry& e) -> model::MapEntry* {
    if (!index.empty() && e.KeyIsText) {
      auto it = index.find(e.Key);
      return it == index.end() ? nullptr : &entries[it->second];
    }
    for (size_t i = 0; i < baseEntries.size(); ++i) {
      if (sameKey(entries[i], e)) return &entries[i];
    }
    return nullptr;
  };
  for (const auto& e : overEntries) {
    model::MapEntry* have = find(e);
    if (have == nullptr) {
      entries.push_back(e);
      continue;
    }
    if (have->Val.IsMapping() && e.Val.IsMapping()) {
      have->Val = merge(have->Val, e.Val, budget);
    } else {
      have->Val = e.Val;
    }
    have->KeyLine = e.KeyLine;
  }
  budget.charge(entries.size());
  const model::Value& shape = override.IsAnyMapping() ? override : base;
  return model::Value::Mapping(std::move(entries), shape.Line(), shape.Tag());
}

// The part of a job body that its record is decoded from. Keys the record
// never reads cannot change it, so merging leaves them out: a base with
// thousands of such keys costs nothing per job that extends it.
model::Value decodedPart(const model::Value& body) {
  const auto& entries = body.Entries();
  size_t kept = 0;
  for (const auto& e : entries) kept += e.KeyIsText && model::IsJobKey(e.Key) ? 1 : 0;
  if (kept == entries.size()) return body;
  std::vector<model::MapEntry> part;
  part.reserve(kept);
  for (const auto& e : entries) {
    if (e.KeyIsText && model::IsJobKey(e.Key)) part.push_back(e);
  }
  return model::Value::Mapping(std::move(part), body.Line(), body.Tag());
}

bool holdsReference(const model::Pipeline& p) {
  auto any = [](const auto& table) {
    return std::any_of(table.begin(), table.end(), [](const auto& e) { return e.second.HoldsReference(); });
  };
  return any(p.RawJobs) || any(p.RawGlobals);
}

// The table's entries found by hashing: each job's bases are looked up
// several times, and a tree of thousands of names is slow to search.
using BasesIndex = std::unordered_map<std::string_view, const std::vector<std::string_view>*>;

BasesIndex indexOf(const ExtendsTable& table) {
  BasesIndex index;
  index.reserve(table.size());
  for (const auto& [name, bases] : table) index.emplace(name, &bases);
  return index;
}

// Links below each job: a job extending only jobs without extends: has one.
// order lists bases first.
std::unordered_map<std::string_view, size_t> chainLengths(const BasesIndex& basesOf,
                                                          const std::vector<std::string_view>& order) {
  std::unordered_map<std::string_view, size_t> links;
  links.reserve(order.size());
  for (const auto& name : order) {
    size_t n = 0;
    for (const auto& base : *basesOf.at(name)) {
      auto it = links.find(base);
      n = std::max(n, 1 + (it == links.end() ? 0 : it->second));
    }
    links.emplace(name, n);
  }
  return links;
}

// GitLab's walk starts at every entry in turn and goes down each extends:
// list in order; the first entry it meets ten entries down that still
// extends something is the one it names. Starting from the first job (by
// name) with a chain too long, follow the first base whose chain is long
// enough to reach that depth.
std::string tooDeepName(const ExtendsTable& table, const std::unordered_map<std::string_view, size_t>& links) {
  auto linksOf = [&](std::string_view name) {
    auto it = links.find(name);
    return it == links.end() ? size_t{0} : it->second;
  };
  std::string_view at;
  for (const auto& [name, bases] : table) {
    if (linksOf(name) > kMaxExtendsLinks) {
      at = name;
      break;
    }
  }
  for (size_t level = 0; level < kMaxExtendsLinks; ++level) {
    for (const auto& base : table.at(at)) {
      if (linksOf(base) >= kMaxExtendsLinks - level) {
        at = base;
        break;
      }
    }
  }
  return std::string(at);
}

// The fewest chains a thread is given to merge: fewer cost less than
// starting it.
constexpr size_t kSpreadFrom = 256;

// Merges each job's extends: chain and rebuilds its record from the result.
class chainMerger {
 public:
  chainMerger(model::Pipeline& pipeline, const BasesIndex& basesOf, uint64_t budgetKeys)
      : pipeline_(pipeline), basesOf_(basesOf), budgetKeys_(budgetKeys) {
    for (const auto& [name, list] : basesOf_) bases_.insert(list->begin(), list->end());
    merged_.reserve(bases_.size());
  }

  // In order, stopping at the first job that fails. mergedOut, when set,
  // receives every merged body.
  util::Status InTurn(const std::vector<std::string_view>& order, std::map<std::string, model::Value>* mergedOut) {
    mergeBudget budget{budgetKeys_};
    for (const auto& name : order) {
      auto acc = mergeChain(name, budget);
      if (!acc) return std::unexpected(acc.error());
      if (auto st = rebuild(name, *acc); !st) return st;
      if (mergedOut != nullptr) mergedOut->insert_or_assign(std::string(name), *acc);
      if (bases_.contains(name)) merged_.emplace(name, std::move(*acc));
    }
    return {};
  }

  // The jobs other jobs extend first, in order on this thread; then the
  // rest, which only read those, in parts of at least kSpreadFrom jobs over
  // helper threads. False when any job fails or a part spends more than
  // its share of the budget: what was rebuilt is rebuilt again by InTurn,
  // which finds the same records.
  bool Spread(const std::vector<std::string_view>& order, size_t threads) {
    mergeBudget budget{budgetKeys_};
    std::vector<std::string_view> rest;
    rest.reserve(order.size());
    for (const auto name : order) {
      if (!bases_.contains(name)) {
        rest.push_back(name);
        continue;
      }
      auto acc = mergeChain(name, budget);
      if (!acc || !rebuild(name, *acc)) return false;
      merged_.emplace(name, std::move(*acc));
    }
    // Every body the rest read is made here, so that the parts only look
    // bodies up.
    for (const auto& base : bases_) (void)bodyOf(base);
    // Each part gets its share of what is left, so that together they stay
    // within the budget however many there are; one that needs more fails
    // and the merge is done again in turn.
    const size_t parts = std::clamp<size_t>(threads, 1, std::max<size_t>(1, rest.size() / kSpreadFrom));
    std::vector<mergeBudget> budgets(parts, mergeBudget{budget.left / parts});
    auto run = [&](size_t part) {
      const size_t from = rest.size() * part / parts, to = rest.size() * (part + 1) / parts;
      for (size_t k = from; k < to; ++k) {
        auto acc = mergeChain(rest[k], budgets[part]);
        if (!acc || !rebuild(rest[k], *acc)) return false;
      }
      return true;
    };
    std::vector<std::future<bool>> helpers;
    for (size_t part = 1; part < parts; ++part) {
      try {
        helpers.push_back(std::async(std::launch::async, [&run, part] {
          util::PrepareHeapForHelperThread();
          return run(part);
        }));
      } catch (const std::system_error&) {
        helpers.push_back(std::async(std::launch::deferred, run, part));  // no thread to be had: run it here
      }
    }
    bool ok = run(0);
    for (auto& h : helpers) ok = h.get() && ok;
    return ok;
  }

 private:
  // A base's body as jobs extending it read it: flattened if it was merged
  // itself, else cut down to what records read, once however many jobs
  // extend it. Only looks up what is there already (as the parts of a
  // spread merge do at once) when it is.
  const model::Value& bodyOf(std::string_view base) {
    if (auto m = std::as_const(merged_).find(base); m != merged_.end()) return m->second;
    if (auto p = std::as_const(plain_).find(base); p != plain_.end()) return p->second;
    return plain_.emplace(base, decodedPart(pipeline_.RawJobs.at(base))).first->second;
  }

  util::Result<model::Value> mergeChain(std::string_view name, mergeBudget& budget) {
    model::Value acc;
    for (const auto& base : *basesOf_.at(name)) acc = merge(acc, bodyOf(base), budget);
    auto own = pipeline_.RawJobs.find(name);
    acc = merge(acc, own != pipeline_.RawJobs.end() ? decodedPart(own->second) : model::Value(), budget);
    // The record keeps its variables in a table of its own: a copy per job.
    if (const model::Value* vars = acc.Find("variables")) budget.charge(vars->Size());
    if (budget.spent) {
      return util::Fail("job " + util::Quote(name) + ": merged definitions grow too large (more than " +
                        std::to_string(budgetKeys_) + " keys in all); refusing to flatten extends");
    }
    return acc;
  }

  // Decoding the merged value directly gives the record that writing it out
  // as YAML and reading it back would give, without the round trip.
  util::Status rebuild(std::string_view name, const model::Value& acc) {
    auto rebuilt = model::DecodeJob(acc);
    if (!rebuilt) {
      return util::FailWrap("job " + util::Quote(name) + ": re-decoding merged definition", rebuilt.error());
    }
    model::Job& current = pipeline_.Jobs.at(name);
    rebuilt->Name = name;
    rebuilt->File = std::move(current.File);
    rebuilt->Line = current.Line;
    current = std::move(*rebuilt);
    return {};
  }

  model::Pipeline& pipeline_;
  const BasesIndex& basesOf_;
  const uint64_t budgetKeys_;
  // Only bases are read by later merges; any other merged body is dropped
  // once its record is decoded (unless handed out for !reference tags).
  std::unordered_set<std::string_view> bases_;
  // Bases that were merged themselves hand on their flattened form, so a
  // chain is inherited whole; those that were not, their cut-down body.
  std::unordered_map<std::string_view, model::Value> merged_;
  std::unordered_map<std::string_view, model::Value> plain_;
};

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

util::Result<std::vector<std::string_view>> topoSort(const ExtendsTable& table) {
  // Entries by their place in the table, found by hashing: every base of
  // every job is looked up, and a tree of thousands of names is slow to
  // search. A depth-first walk with its own stack: each frame is an entry
  // and the index of the next base to look at.
  std::vector<ExtendsTable::const_iterator> entries;
  entries.reserve(table.size());
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(table.size());
  for (auto it = table.begin(); it != table.end(); ++it) {
    place.emplace(it->first, entries.size());
    entries.push_back(it);
  }
  struct Frame {
    size_t entry;
    size_t next = 0;
  };
  std::vector<Mark> marks(entries.size(), Mark::Unvisited);
  std::vector<std::string_view> order;
  order.reserve(table.size());
  std::vector<Frame> stack;

  for (size_t root = 0; root < entries.size(); ++root) {
    if (marks[root] == Mark::Done) continue;
    marks[root] = Mark::InProgress;
    stack.push_back({root});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const auto& bases = entries[top.entry]->second;
      if (top.next == bases.size()) {
        marks[top.entry] = Mark::Done;
        order.push_back(entries[top.entry]->first);
        stack.pop_back();
        continue;
      }
      const std::string_view base = bases[top.next++];
      auto it = place.find(base);
      if (it == place.end()) continue;  // not merged itself: nothing to order
      Mark& mark = marks[it->second];
      if (mark == Mark::InProgress) return util::Fail("cycle in extends involving job " + util::Quote(base));
      if (mark == Mark::Done) continue;
      mark = Mark::InProgress;
      stack.push_back({it->second});
    }
  }
  return order;
}

model::Value deepMerge(const model::Value& base, const model::Value& override) {
  mergeBudget unlimited;
  return merge(base, override, unlimited);
}

util::Status Resolve(model::Pipeline& pipeline, std::vector<ExtendWarning>& warnings) {
  return Resolve(pipeline, warnings, nullptr);
}

util::Status Resolve(model::Pipeline& pipeline, std::vector<ExtendWarning>& warnings,
                     std::map<std::string, model::Value>* mergedOut) {
  // Names are views of the pipeline's keys, which stay put while records
  // are rebuilt.
  ExtendsTable table;
  for (const auto& [name, job] : pipeline.Jobs) {
    auto bases = parseExtends(job.Extends);
    if (!bases) return util::FailWrap("job " + util::Quote(name) + ": invalid extends", bases.error());
    if (bases->empty()) continue;
    std::vector<std::string_view> known;
    known.reserve(bases->size());
    for (const auto& base : *bases) {
      auto raw = pipeline.RawJobs.find(base);
      if (raw == pipeline.RawJobs.end()) {
        warnings.push_back({name, base});
      } else {
        known.push_back(raw->first);
      }
    }
    // Half a chain would give a job keys the author never saw together, so a
    // job with any unknown base stays as written.
    if (known.size() == bases->size()) table.emplace(name, std::move(known));
  }
  if (table.empty()) return {};

  auto order = topoSort(table);
  if (!order) return std::unexpected(order.error());
  const BasesIndex basesOf = indexOf(table);
  auto links = chainLengths(basesOf, *order);
  for (const auto& [name, n] : links) {
    if (n > kMaxExtendsLinks) {
      return util::Fail("job " + util::Quote(tooDeepName(table, links)) + ": nesting too deep in `extends`");
    }
  }

  const bool handOut = mergedOut != nullptr && holdsReference(pipeline);
  const uint64_t budgetKeys = std::max<uint64_t>(kMinMergeBudget, kMergeBudgetPerJob * pipeline.RawJobs.size());
  if (const unsigned threads = util::WorkerThreads(); !handOut && order->size() >= 2 * kSpreadFrom && threads > 1 &&
      chainMerger(pipeline, basesOf, budgetKeys).Spread(*order, threads)) {
    return {};
  }
  // One at a time: the only way when merged bodies are handed out, and how
  // a spread merge that failed learns which job fails first, with the
  // message it would have given alone.
  return chainMerger(pipeline, basesOf, budgetKeys).InTurn(*order, handOut ? mergedOut : nullptr);
}

}  // namespace resolver

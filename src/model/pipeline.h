#pragma once
// The records of one parsed pipeline document.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/name_map.h"
#include "model/yaml.h"

namespace model {

// Variables blocks: name → value (a scalar, or a mapping such as one with
// value and description). Sorted by name, so every walk is deterministic.
using VarMap = std::map<std::string, Value>;

// A job key most jobs leave out. Unset, it costs a pointer instead of a
// whole Value or text, which over tens of thousands of jobs is a good part
// of the pipeline's memory. It reads as a const T& (null or empty when
// unset) and is set by assigning a T.
template <typename T>
class Rare {
 public:
  Rare() = default;
  Rare(const Rare& other) : v_(other.v_ ? std::make_unique<T>(*other.v_) : nullptr) {}
  Rare(Rare&&) noexcept = default;
  Rare& operator=(const Rare& other) {
    if (this != &other) v_ = other.v_ ? std::make_unique<T>(*other.v_) : nullptr;
    return *this;
  }
  Rare& operator=(Rare&&) noexcept = default;
  ~Rare() = default;
  Rare& operator=(T v) {
    v_ = std::make_unique<T>(std::move(v));
    return *this;
  }

  const T& get() const {
    static const T unset{};
    return v_ ? *v_ : unset;
  }
  operator const T&() const { return get(); }  // implicit on purpose: reads as its T
  const T* operator->() const { return &get(); }
  const T& operator*() const { return get(); }

 private:
  std::unique_ptr<T> v_;
};

using RareValue = Rare<Value>;
using RareText = Rare<std::string>;

struct Rule {
  std::string If;
  std::string When;
  RareValue Changes;
  RareValue Exists;
  VarMap Variables;
  std::vector<Value> Needs;
};

struct Job {
  std::string Name;
  std::string File;
  int Line = 0;
  std::string Stage;
  Value Script;
  RareValue Run;
  Value BeforeScript;
  RareValue AfterScript;
  Value Image;
  std::vector<Value> Services;
  VarMap Variables;
  // The variables: block (as written or as won in the extends: merge) is a
  // !reference, whose names and values are unknown here; Variables is then
  // empty.
  bool VariablesReferenced = false;
  std::vector<Rule> Rules;
  RareValue Only;
  RareValue Except;
  std::vector<Value> Needs;
  std::vector<std::string> Dependencies;
  Value Artifacts;
  Value Cache;
  std::vector<std::string> Tags;
  RareValue Allow;
  std::string When;
  RareText StartIn;
  RareText Timeout;
  RareValue Retry;
  RareValue Parallel;
  Value Extends;
  RareValue Trigger;
  RareValue Inherit;
  RareValue Environment;
  RareValue Release;
  RareText Coverage;
  RareValue Secrets;
  RareValue IDTokens;
  RareValue Pages;
  RareValue Interruptible;
  RareText ResourceGroup;
};

using JobMap = NameMap<Job>;

struct DefaultConfig {
  Value Image;
  Value BeforeScript;
  Value AfterScript;
  Value Cache;
  Value Artifacts;
  Value Retry;
  std::string Timeout;
  std::vector<std::string> Tags;
};

struct Workflow {
  std::vector<Rule> Rules;
};

struct Pipeline {
  std::string SourceFile;
  std::vector<std::string> Stages;
  VarMap Variables;
  // The file each top-level variable an include brought in is written in;
  // the root file's own variables are not listed.
  std::map<std::string, std::string> VariableFiles;
  std::optional<model::DefaultConfig> Default;
  std::vector<Value> Include;
  std::optional<model::Workflow> Workflow;
  // Every non-reserved top-level key, hidden jobs included, by name.
  JobMap Jobs;
  // Each job's mapping as written (an empty mapping for a null job), with
  // its !reference tags resolved once ResolveReferences has run.
  NameMap<Value> RawJobs;
  // The top-level values that are not jobs, as written: the reserved keys and
  // hidden keys holding a list or a scalar. Only !reference tags read them.
  std::map<std::string, Value> RawGlobals;
  // The line of each key of RawGlobals in this file.
  std::map<std::string, int> GlobalLines;
  // The keys of RawGlobals (default, workflow, variables) whose value holds
  // what included files wrote: its lines may belong to any of those files.
  std::set<std::string> IncludedGlobals;
  // The spec: header document that came before the configuration, as
  // written; null when the file has none.
  Value Header;
  // Job name → suppressed rule codes in capitals, or the single entry "*".
  std::map<std::string, std::vector<std::string>> Suppressions;
  // The labels of the includes that could not be read, fetched or matched
  // ("template Security/SAST.gitlab-ci.yml", "project g/p:f.yml"), once
  // each: what they would add is unknown, so nothing is concluded from its
  // absence.
  std::vector<std::string> IncompleteIncludes;

  // Sets File of every job whose File is empty.
  void SetJobOrigin(const std::string& path);
};

}  // namespace model

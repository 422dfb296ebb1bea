// Static checks of rules:if expressions against the variables the file
// declares: references nobody declares (GL032) and rules lists that can never
// select their job (GL042). Neither simulates a run; both look at every job,
// hidden templates included.

#include "linter/variables.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "cicontext/eval.h"
#include "cicontext/lexer.h"
#include "linter/checks.h"
#include "linter/rules.h"
#include "linter/written.h"
#include "model/parallel.h"

namespace linter {

namespace {

using NameSet = std::set<std::string>;

bool isPredefined(const std::string& name) {
  for (std::string_view prefix : predefinedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

NameSet namesOf(const model::VarMap& vars) {
  NameSet out;
  for (const auto& [name, value] : vars) out.insert(name);
  return out;
}

// A value without a text form leaves whatever the name held before, so a
// job cannot hide a declared pipeline value behind a list or a null.
void overlayText(cicontext::StringVars& into, const model::VarMap& vars) {
  for (const auto& [name, value] : vars) {
    if (auto text = cicontext::ScalarString(value)) into[name] = std::move(*text);
  }
}

// What a job's variables: block hides from the decoded record: a referenced
// value still declares its name, but its text is unknown.
struct HiddenVars {
  bool WholeBlock = false;  // variables: !reference [...]: any name may be set
  NameSet Names;            // names whose value is a reference
};

HiddenVars referencedJobVars(const model::Job& job) {
  HiddenVars out;
  // The block that won the extends: merge decodes to nothing when it is a
  // reference; the record says so.
  if (job.VariablesReferenced) {
    out.WholeBlock = true;
    return out;
  }
  // Entries merged in from bases are in the decoded record, references kept.
  for (const auto& [var, value] : job.Variables) {
    if (value.IsReference()) out.Names.insert(var);
  }
  return out;
}

}  // namespace

std::vector<std::string> extractIfVars(std::string_view expr) { return cicontext::ScanRefNames(expr); }

namespace {

bool boundsBefore(const std::vector<cicontext::Token>& t, size_t i) {
  if (i == 0) return true;
  const cicontext::Tok k = t[i - 1].Kind;
  return k == cicontext::Tok::LParen || k == cicontext::Tok::And || k == cicontext::Tok::Or ||
         k == cicontext::Tok::Not;
}

bool boundsAfter(const std::vector<cicontext::Token>& t, size_t i) {
  if (i >= t.size()) return true;
  const cicontext::Tok k = t[i].Kind;
  return k == cicontext::Tok::RParen || k == cicontext::Tok::And || k == cicontext::Tok::Or;
}

bool isEquality(const cicontext::Token& t) { return t.Kind == cicontext::Tok::Eq || t.Kind == cicontext::Tok::Ne; }

bool isNothing(const cicontext::Token& t) {
  return t.Kind == cicontext::Tok::Null || (t.Kind == cicontext::Tok::String && t.Text.empty());
}

}  // namespace

std::vector<std::string> valueRefs(std::string_view expr) {
  auto tokens = cicontext::LexExpr(expr);
  if (!tokens) return extractIfVars(expr);
  const auto& t = *tokens;
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].Kind != cicontext::Tok::Var) continue;
    // $X, !$X: whether it is set at all.
    if (boundsBefore(t, i) && boundsAfter(t, i + 1)) continue;
    // $X == null, $X != "", and the same written the other way round.
    if (boundsBefore(t, i) && i + 2 < t.size() && isEquality(t[i + 1]) && isNothing(t[i + 2]) &&
        boundsAfter(t, i + 3)) {
      continue;
    }
    if (i >= 2 && isEquality(t[i - 1]) && isNothing(t[i - 2]) && boundsBefore(t, i - 2) && boundsAfter(t, i + 1)) {
      continue;
    }
    out.push_back(t[i].Text);
  }
  return out;
}

namespace {

// Every name a variables: block of the pipeline declares: the pipeline's,
// the workflow rules', every job's and rules entry's, the names of every
// parallel:matrix:, and the inputs of the spec: header.
NameSet declaredNames(const model::Pipeline& p) {
  NameSet out = namesOf(p.Variables);
  if (p.Workflow) {
    for (const model::Rule& rule : p.Workflow->Rules) {
      for (const auto& [name, value] : rule.Variables) out.insert(name);
    }
  }
  for (const auto& [jobName, job] : p.Jobs) {
    for (const auto& [name, value] : job.Variables) out.insert(name);
    for (const model::Rule& rule : job.Rules) {
      for (const auto& [name, value] : rule.Variables) out.insert(name);
    }
    if (const model::Value* matrix = job.Parallel->Find("matrix"); matrix != nullptr && matrix->IsSequence()) {
      for (const model::Value& row : matrix->Items()) {
        for (const model::MapEntry& e : row.Entries()) out.insert(e.Key);
      }
    }
  }
  if (const model::Value* spec = p.Header.Find("spec")) {
    if (const model::Value* inputs = spec->Find("inputs"); inputs != nullptr && inputs->IsAnyMapping()) {
      for (const model::MapEntry& e : inputs->Entries()) out.insert(e.Key);
    }
  }
  return out;
}

// The rules entries of a body's rules: value as written, a nested list (a
// spliced !reference) read flat as GitLab reads it.
std::vector<const model::Value*> flatRules(const model::Value& rules) {
  std::vector<const model::Value*> flat;
  std::vector<std::pair<const model::Value*, size_t>> stack{{&rules, 0}};
  while (!stack.empty()) {
    auto& [seq, next] = stack.back();
    if (next == seq->Items().size()) {
      stack.pop_back();
      continue;
    }
    const model::Value& item = seq->Items()[next++];
    if (item.IsSequence()) {
      stack.push_back({&item, 0});
    } else {
      flat.push_back(&item);
    }
  }
  return flat;
}

int entryLine(const model::Value& entry) {
  const model::Value* cond = entry.Find("if");
  return cond != nullptr && cond->Line() > 0 ? cond->Line() : entry.Line();
}

// Whether line lies within the job's own rules: block, between its key and
// the job's next key. An entry spliced in by !reference keeps the line of
// the file it came from, which says nothing about this one.
bool withinRulesKey(const model::Value& body, int line) {
  int from = 0, to = 0;
  for (const model::MapEntry& e : body.Entries()) {
    if (e.Key == "rules") {
      from = e.KeyLine;
    } else if (from > 0 && e.KeyLine > from && (to == 0 || e.KeyLine < to)) {
      to = e.KeyLine;
    }
  }
  return from > 0 && line >= from && (to == 0 || line < to);
}

struct ruleSite {
  std::string Job;
  std::string File;
  int Line = 0;
};

// Where rules entry n of job is written: the entry's if: line in the body
// that writes the rules: (the job or a template it extends); for an entry
// spliced in by !reference, the hidden job or template whose own rules:
// block holds an equal entry at that line; else the rules: key itself.
ruleSite siteOf(const model::Pipeline& p, const std::string& job, const Written& w, size_t n) {
  ruleSite at{w.Owner, w.File, w.Line};
  if (w.Value == nullptr || !w.Value->IsSequence()) return at;
  const auto flat = flatRules(*w.Value);
  if (n >= flat.size()) return at;
  const int line = entryLine(*flat[n]);
  auto raw = p.RawJobs.find(w.Owner);
  if (raw != p.RawJobs.end() && withinRulesKey(raw->second, line)) {
    at.Line = line;
    return at;
  }
  for (const auto& [name, body] : p.RawJobs) {
    if (name == job) continue;
    const model::Value* rules = body.Find("rules");
    if (rules == nullptr || !rules->IsSequence() || !withinRulesKey(body, line)) continue;
    for (const model::Value* entry : flatRules(*rules)) {
      if (entryLine(*entry) != line || !model::Equal(*entry, *flat[n])) continue;
      auto it = p.Jobs.find(name);
      return {name, it != p.Jobs.end() ? it->second.File : at.File, line};
    }
  }
  return at;
}

}  // namespace

Findings checkVariableRefs(const model::Pipeline& p, const std::set<std::string>& declaredElsewhere) {
  Findings out;
  NameSet declared = declaredNames(p);
  declared.insert(declaredElsewhere.begin(), declaredElsewhere.end());
  auto undeclared = [&declared](const std::string& name) { return !isPredefined(name) && !declared.contains(name); };

  if (p.Workflow) {
    const model::Value* raw = nullptr;
    if (auto w = p.RawGlobals.find("workflow"); w != p.RawGlobals.end()) raw = w->second.Find("rules");
    NameSet reported;
    for (size_t n = 0; n < p.Workflow->Rules.size(); ++n) {
      const model::Rule& rule = p.Workflow->Rules[n];
      if (rule.If.empty()) continue;
      for (const std::string& name : valueRefs(rule.If)) {
        if (!undeclared(name) || !reported.insert(name).second) continue;
        Finding f = rules::UndeclaredVariable.InPipeline(
            p.SourceFile,
            "workflow.rules[" + std::to_string(n) + "].if: $" + name + " is not declared in pipeline variables:");
        if (raw != nullptr && raw->IsSequence()) {
      if (auto flat = flatRules(*raw); n < flat.size()) f.Line = entryLine(*flat[n]);
    }
        out.push_back(std::move(f));
      }
    }
  }

  // One finding per name and written line: a template's rules inherited by
  // many jobs are reported once, at the template.
  std::set<std::tuple<std::string, int, std::string>> reported;
  // Jobs share their rules through templates: each expression is read once.
  std::unordered_map<std::string_view, std::vector<std::string>> refsOf;
  for (const auto& [jobName, job] : p.Jobs) {
    if (referencedJobVars(job).WholeBlock) continue;
    std::optional<Written> written;
    for (size_t n = 0; n < job.Rules.size(); ++n) {
      const model::Rule& rule = job.Rules[n];
      if (rule.If.empty()) continue;
      auto [refs, fresh] = refsOf.try_emplace(rule.If);
      if (fresh) refs->second = valueRefs(rule.If);
      for (const std::string& name : refs->second) {
        if (!undeclared(name)) continue;
        if (!written) written = whereWritten(p, jobName, "rules");
        Finding f = rules::UndeclaredVariable.AtJob(
            jobName, job,
            "rules[" + std::to_string(n) + "].if: $" + name + " is not declared in pipeline or job variables:");
        if (written) {
          const ruleSite at = siteOf(p, jobName, *written, n);
          f.Job = at.Job;
          f.File = at.File;
          if (at.Line > 0) f.Line = at.Line;
        }
        if (!reported.insert({f.File, f.Line, name}).second) continue;
        out.push_back(std::move(f));
      }
    }
  }
  return out;
}

std::optional<Finding> evalRulesReachability(const std::string& name, const cicontext::StringVars& vars,
                                             const model::Job& job) {
  const cicontext::Lookup lookup = [&vars](const std::string& var) {
    auto it = vars.find(var);
    return it != vars.end() ? it->second : std::string();
  };
  auto known = [&vars](const std::string& expr) {
    for (const std::string& var : extractIfVars(expr)) {
      // Set outside the file (by the platform or the user): unknowable here.
      if (!vars.contains(var)) return false;
    }
    return true;
  };
  // Every entry is when: never: the all-never rule already says so.
  const bool allNever = std::all_of(job.Rules.begin(), job.Rules.end(),
                                    [](const model::Rule& r) { return r.When == "never"; });
  if (allNever) return std::nullopt;
  // GitLab takes the first entry that matches; when: never stops the walk
  // with the job left out.
  bool selecting = false;
  for (size_t n = 0; n < job.Rules.size(); ++n) {
    const model::Rule& rule = job.Rules[n];
    const bool never = rule.When == "never";
    if (!never) selecting = true;
    if (rule.If.empty()) {
      if (!never) return std::nullopt;
      return rules::UnreachableRules.AtJob(
          name, job,
          "rules: block can never activate: rules[" + std::to_string(n) +
              "] has no if: and 'when: never', so it matches every pipeline first and excludes the job");
    }
    if (!known(rule.If)) {
      if (!never) return std::nullopt;
      continue;
    }
    if (!cicontext::evalIf(rule.If, lookup, false)) continue;
    if (!never) return std::nullopt;
    return rules::UnreachableRules.AtJob(
        name, job,
        "rules: block can never activate: rules[" + std::to_string(n) +
            "].if: is always true given the declared pipeline variables and has 'when: never', so the job is "
            "always excluded");
  }
  // Every entry is when: never: the all-never rule already says so.
  if (!selecting) return std::nullopt;
  return rules::UnreachableRules.AtJob(
      name, job,
      "rules: block can never activate: all if: conditions evaluate to false given the declared pipeline variables");
}

namespace {

// Whether the first entry decides alone, whatever the values: it selects
// the job and has no if:, or an if: reading a variable no variables: block
// of the pipeline or the job declares (and no matrix may add), so the walk
// stops there with the job selectable. Most jobs start so, and need no table
// of their values.
bool firstEntrySelects(const model::Pipeline& p, const model::Job& job) {
  const model::Rule& first = job.Rules.front();
  if (first.When == "never") return false;
  if (first.If.empty()) return true;
  if (job.Parallel->Find("matrix") != nullptr) return false;
  for (const std::string& var : extractIfVars(first.If)) {
    if (!p.Variables.contains(var) && !job.Variables.contains(var)) return true;
  }
  return false;
}

}  // namespace

Findings checkRulesIfReachability(const model::Pipeline& p) {
  Findings out;
  if (p.Jobs.empty()) return out;
  cicontext::StringVars pipelineVars;
  overlayText(pipelineVars, p.Variables);
  for (const auto& [name, job] : p.Jobs) {
    // A hidden job never runs; the jobs that inherit its rules are judged.
    if (job.Rules.empty() || isHiddenJob(name) || firstEntrySelects(p, job)) continue;
    const HiddenVars hidden = referencedJobVars(job);
    if (hidden.WholeBlock) continue;
    cicontext::StringVars vars = pipelineVars;
    overlayText(vars, job.Variables);
    // A referenced job value replaces the pipeline's with one we cannot see.
    for (const std::string& var : hidden.Names) vars.erase(var);
    auto created = model::ParallelJobs(name, job.Parallel);
    std::optional<Finding> unreachable;
    if (!created) {
      unreachable = evalRulesReachability(name, vars, job);
    } else {
      // A matrix job's rules are reachable when one of the jobs it creates
      // can be selected.
      for (const auto& c : *created) {
        cicontext::StringVars withMatrix = vars;
        overlayText(withMatrix, c.Variables);
        unreachable = evalRulesReachability(name, withMatrix, job);
        if (!unreachable) break;
      }
    }
    if (unreachable) {
      locate(p, name, "rules", unreachable->File, unreachable->Line);
      out.push_back(std::move(*unreachable));
    }
  }
  return out;
}

}  // namespace linter

// Per-job keyword value rules. Values GitLab lets take several shapes are
// tested by shape only; a shape a rule does not know is either reported or
// passed over, never converted.
//
// A !reference node stands for a value GitLab splices in when it creates the
// pipeline. The linter cannot see that value, so no rule judges it: written
// as a sequence, it would otherwise be reported as the wrong shape.

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "linter/job_checks.h"
#include "linter/values.h"
#include "model/parallel.h"
#include "util/text.h"

namespace linter {

namespace {

using model::Value;

void append(Findings& out, Findings more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool unknown(const Value& v) { return v.IsReference(); }

// A required text-like key: missing, null and "" all count as not given.
bool missingOrBlank(const Value& mapping, std::string_view key) {
  const Value* v = mapping.Find(key);
  return v == nullptr || v->IsNull() || (v->IsString() && v->Text().empty());
}

bool matches(const std::string& text, const RE2& pattern) { return RE2::PartialMatch(text, pattern); }

// Whether any text element of seq is dir itself or lies under dir/; a
// referenced element might be, so it counts as a match.
bool listsDirectory(const Value& seq, const std::string& dir) {
  const std::string prefix = dir + "/";
  for (const Value& item : seq.Items()) {
    if (unknown(item)) return true;
    if (!item.IsString()) continue;
    if (item.Text() == dir || item.Text().starts_with(prefix)) return true;
  }
  return false;
}

// cache: is one mapping or a list of them; anything else holds no cache.
std::vector<const Value*> collectCaches(const Value& cache) {
  std::vector<const Value*> out;
  if (cache.IsMapping()) {
    out.push_back(&cache);
  } else if (cache.IsSequence()) {
    for (const Value& item : cache.Items()) {
      if (item.IsMapping()) out.push_back(&item);
    }
  }
  return out;
}

// Mapping entries by ascending key, so the findings of one job never depend
// on how the document happened to order them.
std::vector<const model::MapEntry*> sortedEntries(const Value& mapping) {
  std::vector<const model::MapEntry*> out;
  for (const auto& e : mapping.Entries()) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->Key < b->Key; });
  return out;
}

Findings checkAllowFailure(const std::string& name, const model::Job& job) {  // AllowFailure
  const Value& v = job.Allow;
  if (v.IsNull() || v.IsBool() || unknown(v)) return {};
  if (v.IsMapping()) {
    if (v.Has("exit_codes")) return {};
    return {rules::AllowFailure.ForJob(name, "'allow_failure' map form must contain 'exit_codes'")};
  }
  return {rules::AllowFailure.ForJob(name, "'allow_failure' must be a boolean or a map with 'exit_codes'")};
}

Findings checkInterruptible(const std::string& name, const model::Job& job) {  // Interruptible
  if (job.Interruptible->IsNull() || job.Interruptible->IsBool() || unknown(job.Interruptible)) return {};
  return {rules::Interruptible.ForJob(name, "'interruptible' must be a boolean")};
}

Findings checkRelease(const std::string& name, const model::Job& job) {  // Release
  const Value& v = job.Release;
  if (v.IsNull() || unknown(v)) return {};
  if (!v.IsMapping()) return {rules::Release.ForJob(name, "'release' must be a map")};
  if (missingOrBlank(v, "tag_name")) return {rules::Release.ForJob(name, "'release' requires 'tag_name'")};
  return {};
}

Findings checkAllNever(const std::string& name, const model::Job& job) {  // AllRulesNever
  // A hidden job never runs; the jobs that inherit its rules are judged.
  if (job.Rules.empty() || name.starts_with('.')) return {};
  for (const model::Rule& r : job.Rules) {
    if (r.When != "never") return {};
  }
  return {rules::AllRulesNever.ForJob(name,
                     "rules: block can never activate; every rule has 'when: never' — job is permanently "
                     "excluded from the pipeline")};
}

Findings checkImage(const std::string& name, const model::Job& job) {  // ImageName
  if (!job.Image.IsMapping() || !missingOrBlank(job.Image, "name")) return {};
  return {rules::ImageName.ForJob(name, "'image' map form requires a 'name' key")};
}

}  // namespace

Findings checkJobKeywords(const std::string& name, const model::Job& job) {
  Findings out;
  append(out, checkWhen(name, job));
  append(out, checkParallel(name, job));
  append(out, checkRetry(name, job));
  append(out, checkAllowFailure(name, job));
  append(out, checkInterruptible(name, job));
  append(out, checkTrigger(name, job));
  append(out, checkCoverage(name, job));
  append(out, checkRelease(name, job));
  append(out, checkEnvironment(name, job));
  append(out, checkArtifacts(name, job));
  append(out, checkCache(name, job));
  append(out, checkRules(name, job));
  append(out, checkAllNever(name, job));
  append(out, checkImage(name, job));
  append(out, checkInherit(name, job));
  append(out, checkServices(name, job));
  append(out, checkRulesGlobs(name, job));
  append(out, checkTimeout(name, job));
  append(out, checkIDTokens(name, job));
  append(out, checkSecrets(name, job));
  append(out, checkPagesKeyword(name, job));
  append(out, checkCacheKeyFiles(name, job));
  return out;
}

Findings checkWhen(const std::string& name, const model::Job& job) {
  Findings out;
  if (!job.When.empty() && !validJobWhen().contains(job.When)) {
    out.push_back(rules::JobWhen.ForJob(name,
                             "'when' has invalid value " + util::Quote(job.When) +
                                 "; valid: on_success, on_failure, always, manual, delayed, never"));
  }
  if (job.When == "delayed") {
    if (job.StartIn->empty()) {
      out.push_back(rules::DelayedWithoutStartIn.ForJob(name,
                               "'when: delayed' requires 'start_in' (e.g. 'start_in: 30 minutes')"));
    }
    return out;
  }
  if (!job.StartIn->empty()) {
    out.push_back(rules::StartInWithoutDelayed.ForJob(name, "'start_in' is only valid when 'when: delayed'"));
  }
  return out;
}

Findings checkParallel(const std::string& name, const model::Job& job) {
  const Value& v = job.Parallel;
  if (v.IsNull() || unknown(v)) return {};
  // GitLab has accepted a single parallel job since 15.x ("Allow just one
  // parallel job").
  if (v.IsInt()) {
    if (v.AsInt() >= 1 && v.AsInt() <= 200) return {};
    return {rules::Parallel.ForJob(name,
                       "'parallel' must be between 1 and 200, got " + std::to_string(v.AsInt()))};
  }
  if (v.IsMapping()) {
    if (!v.Has("matrix")) return {rules::Parallel.ForJob(name, "'parallel' map form must have a 'matrix' key")};
    // GitLab counts the combinations before it creates any job.
    if (auto n = model::ParallelJobCount(v); n && *n > model::kMaxParallelJobs) {
      return {rules::Parallel.ForJob(name, "'parallel: matrix' generates too many jobs (maximum is " +
                                               std::to_string(model::kMaxParallelJobs) + ")")};
    }
    return {};
  }
  return {rules::Parallel.ForJob(name, "'parallel' must be an integer (1–200) or a map with 'matrix'")};
}

Findings checkRetry(const std::string& name, const model::Job& job) {
  const Value& v = job.Retry;
  if (v.IsNull() || unknown(v)) return {};
  if (v.IsInt()) {
    if (v.AsInt() >= 0 && v.AsInt() <= 2) return {};
    return {rules::Retry.ForJob(name, "'retry' must be 0, 1, or 2; got " + std::to_string(v.AsInt()))};
  }
  if (v.IsMapping()) {
    Findings out;
    const Value* max = v.Find("max");
    if (max != nullptr && max->IsInt() && (max->AsInt() < 0 || max->AsInt() > 2)) {
      out.push_back(rules::Retry.ForJob(name,
                               "'retry.max' must be 0, 1, or 2; got " + std::to_string(max->AsInt())));
    }
    if (const Value* when = v.Find("when")) append(out, validateRetryWhen(name, *when));
    return out;
  }
  return {rules::Retry.ForJob(name, "'retry' must be an integer (0–2) or a map with 'max'/'when'")};
}

Findings validateRetryWhen(const std::string& name, const Value& when) {
  auto finding = [&](const std::string& value) {
    return rules::RetryWhen.ForJob(name, "'retry.when' has invalid value " + util::Quote(value));
  };
  Findings out;
  if (unknown(when)) return out;
  if (when.IsString()) {
    if (!validRetryWhen().contains(when.Text())) out.push_back(finding(when.Text()));
  } else if (when.IsSequence()) {
    for (const Value& item : when.Items()) {
      if (item.IsString() && !validRetryWhen().contains(item.Text())) out.push_back(finding(item.Text()));
    }
  }
  return out;
}

Findings checkTrigger(const std::string& name, const model::Job& job) {
  if (job.Trigger->IsNull()) return {};
  Findings out;
  if (hasScript(job)) {
    out.push_back(rules::TriggerWithScript.ForJob(name, "jobs with 'trigger' cannot use 'script'"));
  }
  if (job.Trigger->IsMapping() && !job.Trigger->Has("project") && !job.Trigger->Has("include")) {
    out.push_back(rules::TriggerTarget.ForJob(name, "'trigger' map must specify 'project' or 'include'"));
  }
  return out;
}

Findings checkCoverage(const std::string& name, const model::Job& job) {
  if (job.Coverage->empty() || matches(job.Coverage, coveragePattern())) return {};
  return {rules::Coverage.ForJob(name,
                     "'coverage' must be a regex pattern wrapped in '/' (e.g. '/\\d+\\.?\\d*%/'), got " +
                         util::Quote(*job.Coverage))};
}

Findings checkEnvironment(const std::string& name, const model::Job& job) {
  const Value& env = job.Environment;
  if (!env.IsMapping()) return {};
  Findings out;
  if (env.Has("url") && missingOrBlank(env, "name")) {
    out.push_back(rules::Environment.ForJob(name, "'environment.url' requires 'environment.name' to be set"));
  }
  const Value* action = env.Find("action");
  if (action != nullptr && action->IsString() && !validEnvironmentAction().contains(action->Text())) {
    out.push_back(rules::Environment.ForJob(name,
                             "'environment.action' has invalid value " + util::Quote(action->Text()) +
                                 "; valid: start, stop, prepare, verify, access"));
  }
  return out;
}

Findings checkArtifacts(const std::string& name, const model::Job& job) {
  const Value& a = job.Artifacts;
  if (!a.IsMapping()) return {};
  Findings out;
  const Value* when = a.Find("when");
  if (when != nullptr && when->IsString() && !validArtifactsWhen().contains(when->Text())) {
    out.push_back(rules::Artifacts.ForJob(name,
                             "'artifacts.when' has invalid value " + util::Quote(when->Text()) +
                                 "; valid: on_success, on_failure, always"));
  }
  const Value* paths = a.Find("paths");
  if (a.Has("expose_as") && (paths == nullptr || paths->IsNull())) {
    out.push_back(rules::Artifacts.ForJob(name, "'artifacts.expose_as' requires 'artifacts.paths'"));
  }
  // A job with the pages: keyword is judged by its publish directory instead.
  if (name == "pages" && job.Pages->IsNull() && paths != nullptr && paths->IsSequence() && !unknown(*paths) &&
      !listsDirectory(*paths, "public")) {
    out.push_back(rules::PagesPublic.ForJob(name,
                             "the 'pages' job should include 'public' in 'artifacts.paths' for GitLab Pages to "
                             "deploy"));
  }
  return out;
}

Findings checkCache(const std::string& name, const model::Job& job) {
  Findings out;
  for (const Value* cache : collectCaches(job.Cache)) {
    const Value* when = cache->Find("when");
    if (when != nullptr && when->IsString() && !validCacheWhen().contains(when->Text())) {
      out.push_back(rules::Cache.ForJob(name,
                               "'cache.when' has invalid value " + util::Quote(when->Text()) +
                                   "; valid: on_success, on_failure, always"));
    }
    const Value* policy = cache->Find("policy");
    // A variable stands for a policy chosen when the pipeline is created.
    if (policy != nullptr && policy->IsString() && policy->Text().find('$') == std::string::npos &&
        !validCachePolicy().contains(policy->Text())) {
      out.push_back(rules::Cache.ForJob(name,
                               "'cache.policy' has invalid value " + util::Quote(policy->Text()) +
                                   "; valid: pull, push, pull-push"));
    }
  }
  return out;
}

Findings checkRules(const std::string& name, const model::Job& job) {
  Findings out;
  for (size_t n = 0; n < job.Rules.size(); ++n) {
    const std::string& when = job.Rules[n].When;
    if (when.empty() || validRulesWhen().contains(when)) continue;
    out.push_back(rules::RulesWhen.ForJob(name,
                             "rules[" + std::to_string(n) + "].when has invalid value " + util::Quote(when) +
                                 "; valid: on_success, on_failure, always, manual, delayed, never"));
  }
  return out;
}

Findings checkInherit(const std::string& name, const model::Job& job) {
  if (!job.Inherit->IsMapping()) return {};
  Findings out;
  for (const char* key : {"default", "variables"}) {
    const Value* v = job.Inherit->Find(key);
    if (v == nullptr || v->IsBool() || v->IsSequence()) continue;
    out.push_back(rules::InheritType.ForJob(name,
                             "'inherit." + std::string(key) + "' must be a boolean or a list of names"));
  }
  return out;
}

Findings checkServices(const std::string& name, const model::Job& job) {
  Findings out;
  for (size_t n = 0; n < job.Services.size(); ++n) {
    const Value& s = job.Services[n];
    if (!s.IsMapping()) continue;
    const std::string at = "services[" + std::to_string(n) + "]: ";
    if (missingOrBlank(s, "name")) {
      out.push_back(rules::Services.ForJob(name, at + "map form requires a 'name' key"));
    }
    const Value* alias = s.Find("alias");
    if (alias != nullptr && alias->IsString() && !alias->Text().empty() &&
        !matches(alias->Text(), dnsLabelPattern())) {
      out.push_back(rules::Services.ForJob(name,
                               at + "alias " + util::Quote(alias->Text()) +
                                   " is not a valid DNS label (only letters, digits, hyphens, and dots; must "
                                   "start and end with alphanumeric)"));
    }
  }
  return out;
}

Findings checkRulesGlobs(const std::string& name, const model::Job& job) {
  Findings out;
  // Most rules have neither, and every rule of every job comes here.
  for (size_t n = 0; n < job.Rules.size(); ++n) {
    const Value& changes = job.Rules[n].Changes;
    const Value& exists = job.Rules[n].Exists;
    if (changes.IsNull() && exists.IsNull()) continue;
    const std::string at = "rules[" + std::to_string(n) + "].";
    append(out, checkAbsolutePaths(name, at + "changes", changes));
    append(out, checkAbsolutePaths(name, at + "exists", exists));
  }
  return out;
}

Findings checkAbsolutePaths(const std::string& name, const std::string& label, const Value& paths) {
  const Value* list = &paths;
  if (paths.IsMapping()) list = paths.Find("paths");
  if (list == nullptr || !list->IsSequence() || unknown(*list)) return {};
  Findings out;
  for (const Value& item : list->Items()) {
    if (!item.IsString() || !item.Text().starts_with('/')) continue;
    out.push_back(rules::AbsoluteRulePath.ForJob(name,
                             label + ": path " + util::Quote(item.Text()) +
                                 " is absolute; GitLab CI paths are relative to the repository root — absolute "
                                 "paths will never match"));
  }
  return out;
}

Findings checkTimeout(const std::string& name, const model::Job& job) {
  if (job.Timeout->empty() || matches(job.Timeout, durationPattern())) return {};
  return {rules::Timeout.ForJob(name,
                     "'timeout' has invalid value " + util::Quote(*job.Timeout) +
                         "; expected a duration like '1h 30m', '90 minutes', '2 hours'")};
}

Findings checkIDTokens(const std::string& name, const model::Job& job) {
  if (!job.IDTokens->IsMapping()) return {};
  Findings out;
  for (const model::MapEntry* e : sortedEntries(job.IDTokens)) {
    if (unknown(e->Val)) continue;
    if (!e->Val.IsMapping()) {
      out.push_back(rules::IDTokenAud.ForJob(name, "id_tokens." + e->Key + ": must be a map with an 'aud' key"));
    } else if (!e->Val.Has("aud")) {
      out.push_back(rules::IDTokenAud.ForJob(name, "id_tokens." + e->Key + ": missing required 'aud' key"));
    }
  }
  return out;
}

Findings checkSecrets(const std::string& name, const model::Job& job) {
  static constexpr std::array<std::string_view, 3> kProviders{"vault", "gcp_secret_manager", "azure_key_vault"};
  if (!job.Secrets->IsMapping()) return {};
  Findings out;
  for (const model::MapEntry* e : sortedEntries(job.Secrets)) {
    if (unknown(e->Val)) continue;
    if (!e->Val.IsMapping()) {
      out.push_back(rules::SecretProvider.ForJob(name,
                               "secrets." + e->Key +
                                   ": must be a map with a provider key (vault, gcp_secret_manager, or "
                                   "azure_key_vault)"));
      continue;
    }
    bool hasProvider = std::any_of(kProviders.begin(), kProviders.end(),
                                   [&](std::string_view p) { return e->Val.Has(p); });
    if (!hasProvider) {
      out.push_back(rules::SecretProvider.ForJob(name,
                               "secrets." + e->Key +
                                   ": missing provider key; must include one of: vault, gcp_secret_manager, "
                                   "azure_key_vault"));
    }
  }
  return out;
}

Findings checkPagesKeyword(const std::string& name, const model::Job& job) {
  if (job.Pages->IsNull() || unknown(job.Pages)) return {};
  std::string dir = "public";
  if (job.Pages->IsMapping()) {
    const Value* publish = job.Pages->Find("publish");
    if (publish != nullptr && unknown(*publish)) return {};
    if (publish != nullptr && publish->IsString() && !publish->Text().empty()) dir = publish->Text();
  }
  const Value& a = job.Artifacts;
  if (a.IsNull()) {
    return {rules::PagesPublishDir.ForJob(name,
                       "job uses 'pages:' keyword with publish dir " + util::Quote(dir) +
                           " but has no 'artifacts:' block — GitLab Pages will not deploy")};
  }
  if (!a.IsMapping()) return {};
  const Value* paths = a.Find("paths");
  if (paths != nullptr && unknown(*paths)) return {};
  if (paths == nullptr || !paths->IsSequence() || paths->Size() == 0) {
    return {rules::PagesPublishDir.ForJob(name,
                       "job uses 'pages:' keyword with publish dir " + util::Quote(dir) +
                           " but 'artifacts.paths' is missing — GitLab Pages will not deploy")};
  }
  if (listsDirectory(*paths, dir)) return {};
  return {rules::PagesPublishDir.ForJob(name,
                     "'pages.publish' is " + util::Quote(dir) +
                         " but 'artifacts.paths' does not include it — GitLab Pages will not deploy")};
}

Findings checkCacheKeyFiles(const std::string& name, const model::Job& job) {
  Findings out;
  for (const Value* cache : collectCaches(job.Cache)) {
    const Value* key = cache->Find("key");
    if (key == nullptr || !key->IsMapping()) continue;
    const Value* files = key->Find("files");
    if (files == nullptr || unknown(*files)) continue;
    if (!files->IsSequence()) {
      // Not a list at all: GitLab rejects it, where a glob only never matches.
      out.push_back(rules::CacheKeyFiles.WithSeverity(Severity::Error)
                        .ForJob(name, "'cache.key.files' must be a list of file paths"));
      continue;
    }
    for (const Value& f : files->Items()) {
      if (!f.IsString() || f.Text().find_first_of("*?[") == std::string::npos) continue;
      out.push_back(rules::CacheKeyFiles.ForJob(name,
                               "cache.key.files: " + util::Quote(f.Text()) +
                                   " looks like a glob pattern; 'key.files' must be exact file paths, not globs"));
    }
  }
  return out;
}

}  // namespace linter

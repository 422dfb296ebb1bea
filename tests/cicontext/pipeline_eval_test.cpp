// Evaluation of pipelines as the parser reads them, with the shapes that only
// real YAML produces (!reference nodes, anchors, mappings under only/changes).

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cicontext/reachability.h"
#include "model/parser.h"
#include "resolver/extends.h"

namespace {

using namespace cicontext;

const char* kPipeline = R"(
variables:
  DEPLOY_ENV: staging
  RETRIES: 3
  DESCRIBED:
    value: "on"
    description: a switch

workflow:
  rules:
    - if: $CI_PIPELINE_SOURCE == "schedule"
      when: never
    - if: $CI_COMMIT_TAG
      variables:
        RELEASE: "yes"
        DEPLOY_ENV: production
    - if: $CI_COMMIT_BRANCH

.templates:
  rules: &main_only
    - if: $CI_COMMIT_BRANCH == $CI_DEFAULT_BRANCH

build:
  script: make
  rules:
    - changes:
        paths: ["src/**/*.c", "Makefile"]
    - if: $CI_COMMIT_TAG

docs:
  script: make docs
  rules:
    - changes: ["docs/**", "*.md"]
      when: manual

deploy:
  script: deploy
  rules:
    - if: '$CI_COMMIT_TAG =~ /^v\d+\.\d+/'
      when: manual
    - if: $CI_COMMIT_BRANCH == "main" && $DEPLOY_ENV == "staging"
    - when: never

release:
  script: release
  rules:
    - if: $RELEASE == "yes"

main_only:
  script: x
  rules: *main_only

referenced:
  script: x
  only: !reference [.templates, only]
  except: !reference [.templates, except]
  rules:
    - if: !reference [.templates, if]
      changes: !reference [.templates, changes]
      when: manual

referenced_only:
  script: x
  only: !reference [.templates, only]
  except: !reference [.templates, except]

legacy:
  script: x
  only:
    refs: [branches]
    variables: [$DEPLOY_ENV == "staging"]
  except: [/^wip-/]

nightly:
  script: x
  only: [schedules, tags]
  when: manual

broken_if:
  script: x
  rules:
    - if: $A == == $B
      when: manual

# Reused rules, as GitLab documents them. Until references are resolved a
# referenced rule is one we cannot see: it counts as met, so wherever it
# stands it keeps the job.
.default_rules:
  rules:
    - if: $CI_PIPELINE_SOURCE == "schedule"
      when: never
    - if: $CI_COMMIT_BRANCH == $CI_DEFAULT_BRANCH

.conditions:
  on_tag: $CI_COMMIT_TAG
  nested:
    - !reference [.default_rules, rules]

default_only:
  script: x
  rules:
    - !reference [.default_rules, rules]

default_or_mr:
  script: x
  rules:
    - !reference [.default_rules, rules]
    - if: $CI_PIPELINE_SOURCE == "merge_request_event"

nested_reference:
  script: x
  rules:
    - !reference [.conditions, nested]
    - if: $CI_COMMIT_TAG
      when: manual

referenced_if:
  script: x
  rules:
    - if: !reference [.conditions, on_tag]

.base_with_reference:
  rules:
    - if: $CI_COMMIT_TAG
    - !reference [.default_rules, rules]

inherited_reference:
  extends: .base_with_reference
  script: x

# Whatever a reference names, even nothing, it never hides the job.
unknown_reference:
  script: x
  rules:
    - if: $CI_COMMIT_TAG
    - !reference [.missing, rules]

.loop:
  rules:
    - !reference [.loop, rules]

looping_reference:
  extends: .loop
  script: x

# A job's own variables take part in its rules:if, over the pipeline's and
# the workflow's but not over the command line's, as GitLab evaluates them:
# one template, parameterised per job.
.deploy_template:
  rules:
    - if: $DEPLOY_TARGET == "production" && $CI_COMMIT_BRANCH == "main"
    - if: $DEPLOY_TARGET == "staging"
      when: manual

deploy_production:
  extends: .deploy_template
  script: x
  variables:
    DEPLOY_TARGET: production

deploy_staging:
  extends: .deploy_template
  script: x
  variables:
    DEPLOY_TARGET:
      value: staging
      description: where to deploy

staging_only:
  script: x
  variables:
    DEPLOY_ENV: staging
  rules:
    - if: $DEPLOY_ENV == "staging"

slug_target:
  script: x
  variables:
    TARGET: env-$CI_COMMIT_REF_SLUG
  rules:
    - if: $TARGET == "env-main"
)";

struct SimRun {
  const char* Name;
  std::string Branch, Tag, Source;
  std::vector<std::string> Vars;
  std::optional<std::vector<std::string>> Changed;
  bool Runs;
  std::map<std::string, JobState> Want;
};

TEST(PipelineEval, StatesPerContext) {
  auto parsed = model::ParseBytes(kPipeline);
  ASSERT_TRUE(parsed) << parsed.error().Message;
  std::vector<resolver::ExtendWarning> warnings;
  ASSERT_TRUE(resolver::Resolve(*parsed, warnings));
  const model::Pipeline& p = *parsed;

  const SimRun runs[] = {
      {"branch main, changes unknown", "main", "", "", {}, std::nullopt, true,
       {{"build", StateActive}, {"docs", StateManual}, {"deploy", StateActive}, {"release", StateSkipped},
        {"main_only", StateActive}, {"referenced", StateManual}, {"legacy", StateActive},
        {"nightly", StateSkipped}, {"broken_if", StateManual}, {"default_only", StateActive},
        {"default_or_mr", StateActive}, {"nested_reference", StateActive}, {"referenced_if", StateActive},
        {"inherited_reference", StateActive}, {"unknown_reference", StateActive},
        {"looping_reference", StateActive}, {"deploy_production", StateActive}, {"deploy_staging", StateManual},
        {"staging_only", StateActive}, {"slug_target", StateActive}}},
      {"branch dev, only a C file changed", "dev", "", "", {}, std::vector<std::string>{"src/net/io.c"}, true,
       {{"build", StateActive}, {"docs", StateSkipped}, {"deploy", StateSkipped}, {"release", StateSkipped},
        {"main_only", StateSkipped}, {"referenced", StateManual}, {"legacy", StateActive},
        {"nightly", StateSkipped}, {"broken_if", StateManual}, {"default_only", StateActive},
        {"default_or_mr", StateActive}, {"nested_reference", StateActive}, {"inherited_reference", StateActive},
        {"deploy_production", StateSkipped}, {"deploy_staging", StateManual}, {"slug_target", StateSkipped}}},
      {"wip branch, README changed", "wip-x", "", "", {}, std::vector<std::string>{"README.md"}, true,
       {{"build", StateSkipped}, {"docs", StateManual}, {"legacy", StateSkipped}}},
      {"tag v1.2: workflow variables reach the jobs", "", "v1.2", "", {}, std::vector<std::string>{}, true,
       {{"build", StateActive}, {"docs", StateSkipped}, {"deploy", StateManual}, {"release", StateActive},
        {"main_only", StateSkipped}, {"referenced_only", StateActive}, {"legacy", StateSkipped},
        {"nightly", StateManual}, {"default_only", StateActive}, {"nested_reference", StateActive},
        {"referenced_if", StateActive}, {"inherited_reference", StateActive}, {"unknown_reference", StateActive},
        {"staging_only", StateActive}}},
      {"--var pins DEPLOY_ENV over the pipeline and job values", "main", "", "", {"DEPLOY_ENV=qa"}, std::nullopt,
       true, {{"deploy", StateSkipped}, {"staging_only", StateSkipped}}},
      {"schedule: workflow blocks", "main", "", "schedule", {}, std::nullopt, false,
       {{"default_only", StateActive}, {"default_or_mr", StateActive}, {"nightly", StateManual}}},
      {"merge request without ref: workflow blocks", "", "", "merge_request_event", {}, std::nullopt, false,
       {{"default_only", StateActive}, {"default_or_mr", StateActive}}},
      {"web source without ref: no workflow rule matches", "", "", "web", {}, std::nullopt, false, {}},
  };

  for (const auto& r : runs) {
    Context ctx = New(r.Branch, r.Tag, r.Source, r.Vars);
    if (r.Changed) ctx.SetChangedFiles(*r.Changed);
    // The command's enrichment: pipeline variables, then the workflow's.
    for (const auto& [k, v] : ExtractStringVars(p.Variables).value_or(StringVars{})) ctx.Inject(k, v);
    auto wf = EvalWorkflow(p, ctx);
    if (wf.Variables)
      for (const auto& [k, v] : *wf.Variables) ctx.Inject(k, v);
    ctx.ExpandVars();

    EXPECT_EQ(wf.Runs, r.Runs) << r.Name;
    for (const auto& [job, want] : r.Want) {
      ASSERT_TRUE(p.Jobs.count(job)) << job;
      EXPECT_EQ(JobStateName(EvalJob(ctx, p.Jobs.at(job))), std::string(JobStateName(want)))
          << r.Name << ": " << job;
    }
  }
}

TEST(PipelineEval, EnrichmentValues) {
  auto parsed = model::ParseBytes(kPipeline);
  ASSERT_TRUE(parsed) << parsed.error().Message;
  auto vars = ExtractStringVars(parsed->Variables);
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (StringVars{{"DEPLOY_ENV", "staging"}, {"RETRIES", "3"}, {"DESCRIBED", "on"}}));

  auto wf = EvalWorkflow(*parsed, New("", "v1", "", {}));
  EXPECT_TRUE(wf.Runs);
  EXPECT_EQ(wf.Variables, (StringVars{{"RELEASE", "yes"}, {"DEPLOY_ENV", "production"}}));

  // An empty context decides nothing: the workflow runs, every job is active.
  Context empty;
  EXPECT_TRUE(EvalWorkflow(*parsed, empty).Runs);
  for (const auto& [name, job] : parsed->Jobs) EXPECT_EQ(EvalJob(empty, job), StateActive) << name;
}

TEST(PipelineEval, WorkflowIfIsStrictJobIfIsLenient) {
  auto parsed = model::ParseBytes(R"(
workflow:
  rules:
    - if: $A == == $B
job:
  script: x
  rules:
    - if: $A == == $B
)");
  ASSERT_TRUE(parsed) << parsed.error().Message;
  Context ctx = New("main", "", "", {});
  EXPECT_FALSE(EvalWorkflow(*parsed, ctx).Runs);
  EXPECT_EQ(EvalJob(ctx, parsed->Jobs.at("job")), StateActive);
}

}  // namespace

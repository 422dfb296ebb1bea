// Pipeline-level rules: duplicate stages, workflow when, default timeout,
// inherit: default: completeness and plain-HTTP remote includes.

#include <gtest/gtest.h>

#include "rule_cases.h"

namespace {

using rulecases::LintCodes;
using rulecases::Want;
using rulecases::E;
using rulecases::W;

const std::set<std::string> kPipelineCodes = {"GL002", "GL036", "GL040", "GL043", "GL045"};

struct Case {
  const char* name;
  const char* yaml;
  std::vector<Want> want;
};

const char* kInheritNoDefault =
    "'inherit: default:' is declared but the pipeline has no 'default:' block \u2014 declaration has no effect";

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PipelineRules : public testing::TestWithParam<Case> {};

TEST_P(PipelineRules, Findings) {
  const Case& c = GetParam();
  EXPECT_EQ(LintCodes(c.yaml, kPipelineCodes), c.want) << c.yaml;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineRules,
    testing::Values(
        // GL040
        Case{"StageRepeatedReportsEveryRepeat",
             "stages: [build, test, build, test, test]\n",
             {{0, "GL040", W, "",
               "stage \"build\" appears more than once in 'stages'; GitLab silently merges duplicate stage entries"},
              {0, "GL040", W, "",
               "stage \"test\" appears more than once in 'stages'; GitLab silently merges duplicate stage entries"},
              {0, "GL040", W, "",
               "stage \"test\" appears more than once in 'stages'; GitLab silently merges duplicate stage "
               "entries"}}},
        Case{"StagesDifferingInCaseAreDistinct", "stages: [build, Build, test]\n", {}},

        // GL002
        Case{"WorkflowWhenOutsideAlwaysNever",
             R"(workflow:
  rules:
    - if: $CI_COMMIT_TAG
      when: never
    - if: $CI_COMMIT_BRANCH
      when: on_success
    - when: always
)",
             {{0, "GL002", E, "",
               "workflow.rules[1].when has invalid value \"on_success\"; valid: always, never"}}},
        Case{"WorkflowWhenIsCaseSensitive",
             "workflow:\n  rules:\n    - when: Always\n",
             {{0, "GL002", E, "", "workflow.rules[0].when has invalid value \"Always\"; valid: always, never"}}},
        Case{"WorkflowRuleWithoutWhen", "workflow:\n  rules:\n    - if: $CI_COMMIT_TAG\n", {}},

        // GL036, default form
        Case{"DefaultTimeoutBareNumber",
             "default:\n  timeout: 30\n",
             {{0, "GL036", E, "",
               "'default.timeout' has invalid value \"30\"; expected a duration like '1h 30m', '90 minutes', "
               "'2 hours'"}}},
        Case{"DefaultTimeoutDecimal",
             "default:\n  timeout: 1.5h\n",
             {{0, "GL036", E, "",
               "'default.timeout' has invalid value \"1.5h\"; expected a duration like '1h 30m', '90 minutes', "
               "'2 hours'"}}},
        Case{"DefaultTimeoutDuration", "default:\n  timeout: 30 minutes\n", {}},
        Case{"DefaultTimeoutMixedUnitsAndCase", "default:\n  timeout: 1H 30m\n", {}},
        Case{"DefaultWithoutTimeout", "default:\n  image: alpine\n", {}},

        // GL045
        Case{"RemoteIncludeOverHTTP",
             R"(include:
  - local: ci/build.yml
  - remote: http://example.com/a.yml
  - remote: https://example.com/b.yml
  - remote: HTTP://example.com/c.yml
  - http://example.com/d.yml
  - remote: http://example.com/e.yml
)",
             {{0, "GL045", W, "",
               "remote include \"http://example.com/a.yml\" uses plain HTTP; CI templates are fetched unencrypted "
               "\u2014 prefer HTTPS"},
              {0, "GL045", W, "",
               "remote include \"http://example.com/d.yml\" uses plain HTTP; CI templates are fetched unencrypted "
               "\u2014 prefer HTTPS"},
              {0, "GL045", W, "",
               "remote include \"http://example.com/e.yml\" uses plain HTTP; CI templates are fetched unencrypted "
               "\u2014 prefer HTTPS"}}},
        Case{"RemoteIncludeNotText", "include:\n  - remote: [http://example.com/a.yml]\n", {}},

        // GL043
        Case{"InheritDefaultWithoutDefaultBlock",
             R"(stages: [test]

test:
  script: make test
  inherit:
    default: false
)",
             {{3, "GL043", W, "test", kInheritNoDefault}}},
        Case{"InheritDefaultNullWithoutDefaultBlock",
             "stages: [test]\n.tpl:\n  inherit:\n    default:\n",
             {{2, "GL043", W, ".tpl", kInheritNoDefault}}},
        Case{"InheritVariablesOnlyWithoutDefaultBlock",
             "stages: [test]\ntest:\n  script: x\n  inherit:\n    variables: false\n",
             {}},
        Case{"InheritDefaultListNamesOneUnsetField",
             R"(default:
  image: alpine

test:
  script: make test
  inherit:
    default: [image, tags, services]
)",
             {{4, "GL043", W, "test",
               "'inherit: default: [tags]': this field is not defined in the 'default:' block \u2014 these "
               "entries have no effect"}}},
        Case{"InheritDefaultListNamesSeveralUnsetFields",
             R"(default:
  image: alpine
  tags: []

test:
  script: make test
  inherit:
    default: [before_script, image, 7, after_script, tags, before_script]
)",
             {{5, "GL043", W, "test",
               "'inherit: default: [before_script, after_script, tags, before_script]': these fields are not "
               "defined in the 'default:' block \u2014 these entries have no effect"}}},
        Case{"InheritDefaultListAllSet",
             R"(default:
  image: alpine
  before_script: [echo hi]
  after_script: [echo bye]
  cache: {paths: [x]}
  artifacts: {paths: [y]}
  retry: 1
  timeout: 1h
  tags: [docker]

test:
  script: make test
  inherit:
    default: [image, before_script, after_script, cache, artifacts, retry, timeout, tags]
)",
             {}},
        Case{"InheritDefaultBooleanWithDefaultBlock",
             "default:\n  image: alpine\ntest:\n  script: x\n  inherit:\n    default: false\n",
             {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

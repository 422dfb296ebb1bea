// The rule catalogue: one row per code with its title, its severity and the
// user-facing help texts. The checks build their findings through these rows
// (rules.h), so a code and its severity are written here and nowhere else.

#include <map>
#include <string>
#include <vector>

#include "linter/rules.h"

namespace linter {
namespace rules {

// Each Example triggers its rule at the rule's severity and each Fix does
// not; a test lints both.
constinit const Rule NoStages{
    "GL001", "no stages defined", Severity::Warning,
    "Without a top-level 'stages:' list GitLab falls back to the stages build, test and deploy. Declaring"
    " the stages makes the order of the pipeline explicit and lets the stage checks catch a misspelt "
    "'stage:'.",
    R"(build:
  script: make)",
    R"(stages:
  - build

build:
  stage: build
  script: make)",
    Evidence::Absence};

constinit const Rule WorkflowWhen{
    "GL002", "workflow.rules.when invalid value", Severity::Error,
    "A 'workflow:rules' entry decides whether a pipeline is created at all, so its 'when:' accepts only "
    "always or never. GitLab rejects the configuration for any other value.",
    R"(workflow:
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      when: on_success)",
    R"(workflow:
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      when: always)"};

constinit const Rule MissingScript{
    "GL003", "missing required 'script' field", Severity::Error,
    "Every job that is neither a trigger job nor a 'pages:' job must run commands through 'script:' (or "
    "'run:'); GitLab rejects a job without them. Hidden jobs (names starting with a dot) are templates "
    "and are exempt, and a job that gets its script through 'extends:' is only warned about.",
    R"(test:
  image: node:20)",
    R"(test:
  image: node:20
  script:
    - npm test)",
    Evidence::Absence};

constinit const Rule UndeclaredStage{
    "GL004", "job references undeclared stage", Severity::Error,
    "A job's 'stage:' must be one of the stages listed under 'stages:'. GitLab rejects a pipeline whose "
    "job names an undeclared stage, which is often a typo.",
    R"(stages:
  - build
  - test

unit:
  stage: tests
  script: make test)",
    R"(stages:
  - build
  - test

unit:
  stage: test
  script: make test)",
    Evidence::Absence};

constinit const Rule OnlyWithRules{
    "GL005", "'only:' and 'rules:' used together", Severity::Error,
    "'rules:' replaces 'only:', and GitLab rejects a job that uses both. Move the conditions of 'only:' "
    "into 'rules:' entries.",
    R"(deploy:
  script: ./deploy.sh
  only:
    - main
  rules:
    - if: $CI_COMMIT_TAG)",
    R"(deploy:
  script: ./deploy.sh
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
    - if: $CI_COMMIT_TAG)"};

constinit const Rule ExceptWithRules{
    "GL006", "'except:' and 'rules:' used together", Severity::Error,
    "'rules:' replaces 'except:', and GitLab rejects a job that uses both. Express the exclusions as "
    "'rules:' entries with 'when: never'.",
    R"(test:
  script: make test
  except:
    - tags
  rules:
    - if: $CI_PIPELINE_SOURCE == "merge_request_event")",
    R"(test:
  script: make test
  rules:
    - if: $CI_COMMIT_TAG
      when: never
    - if: $CI_PIPELINE_SOURCE == "merge_request_event")"};

constinit const Rule OnlyExceptDeprecated{
    "GL007", "'only:' / 'except:' deprecated", Severity::Warning,
    "'only:' and 'except:' are no longer developed by GitLab; 'rules:' expresses the same conditions and "
    "more (variables, changed files, existing files). Jobs that keep the old keywords cannot use the "
    "newer features and mix badly with 'workflow:rules'.",
    R"(build:
  script: make
  only:
    - main)",
    R"(build:
  script: make
  rules:
    - if: $CI_COMMIT_BRANCH == "main")"};

constinit const Rule JobWhen{
    "GL008", "'when:' has invalid value", Severity::Error,
    "A job's 'when:' accepts on_success, on_failure, always, manual, delayed or never, written exactly so"
    " in lower case. GitLab rejects the configuration for any other value.",
    R"(deploy:
  script: ./deploy.sh
  when: Manual)",
    R"(deploy:
  script: ./deploy.sh
  when: manual)"};

constinit const Rule DelayedWithoutStartIn{
    "GL009", "'when: delayed' without 'start_in:'", Severity::Error,
    "A delayed job waits for the time given in 'start_in:' before it starts, so GitLab rejects 'when: "
    "delayed' without it.",
    R"(rollout:
  script: ./rollout.sh
  when: delayed)",
    R"(rollout:
  script: ./rollout.sh
  when: delayed
  start_in: 30 minutes)"};

constinit const Rule StartInWithoutDelayed{
    "GL010", "'start_in:' without 'when: delayed'", Severity::Error,
    "'start_in:' only has a meaning for delayed jobs, and GitLab rejects it beside any other 'when:'. Add"
    " 'when: delayed' or remove 'start_in:'.",
    R"(rollout:
  script: ./rollout.sh
  start_in: 30 minutes)",
    R"(rollout:
  script: ./rollout.sh
  when: delayed
  start_in: 30 minutes)"};

constinit const Rule Parallel{
    "GL011", "'parallel:' value invalid", Severity::Error,
    "'parallel:' takes either an integer from 1 to 200, the number of copies of the job to run, or a "
    "mapping with 'matrix:' whose combinations create at most 200 jobs. GitLab rejects any other value.",
    R"(test:
  script: make test
  parallel: 0)",
    R"(test:
  script: make test
  parallel: 4)"};

constinit const Rule Retry{
    "GL012", "'retry:' value invalid", Severity::Error,
    "'retry:' takes an integer from 0 to 2, or a mapping whose 'max:' is 0 to 2 and whose 'when:' lists "
    "the failures to retry. GitLab rejects larger numbers and other shapes.",
    R"(test:
  script: make test
  retry: 5)",
    R"(test:
  script: make test
  retry: 2)"};

constinit const Rule RetryWhen{
    "GL013", "'retry.when:' has invalid failure type", Severity::Error,
    "'retry:when:' lists the kinds of failure that cause a retry, such as script_failure, "
    "runner_system_failure or always. GitLab rejects the configuration when a value is not one of its "
    "failure types.",
    R"(test:
  script: make test
  retry:
    max: 2
    when:
      - runner_failure)",
    R"(test:
  script: make test
  retry:
    max: 2
    when:
      - runner_system_failure)"};

constinit const Rule AllowFailure{
    "GL014", "'allow_failure:' invalid value", Severity::Error,
    "'allow_failure:' is true or false, or a mapping whose 'exit_codes:' lists the exit codes that may "
    "fail without failing the pipeline. GitLab rejects anything else, a quoted \"true\" included.",
    R"(lint:
  script: make lint
  allow_failure: "yes")",
    R"(lint:
  script: make lint
  allow_failure: true)"};

constinit const Rule Interruptible{
    "GL015", "'interruptible:' is not a boolean", Severity::Error,
    "'interruptible:' tells GitLab whether a newer pipeline may cancel the running job, and it must be "
    "true or false. A quoted value is text, and GitLab rejects it.",
    R"(test:
  script: make test
  interruptible: "true")",
    R"(test:
  script: make test
  interruptible: true)"};

constinit const Rule TriggerWithScript{
    "GL016", "trigger job also defines 'script:'", Severity::Error,
    "A trigger job starts a downstream pipeline and runs no commands of its own, so GitLab rejects "
    "'script:' beside 'trigger:'. Move the commands into a job of their own.",
    R"(deploy-downstream:
  trigger: my-group/deploy-project
  script:
    - echo "starting deployment")",
    R"(deploy-downstream:
  trigger: my-group/deploy-project)"};

constinit const Rule TriggerTarget{
    "GL017", "trigger: map missing 'project:' or 'include:'", Severity::Error,
    "A 'trigger:' mapping must say what to start: 'project:' for a pipeline of another project, or "
    "'include:' for a child pipeline. Without either GitLab has nothing to trigger and rejects the job.",
    R"(child:
  trigger:
    strategy: depend)",
    R"(child:
  trigger:
    include: child-pipeline.yml
    strategy: depend)"};

constinit const Rule Coverage{
    "GL018", "'coverage:' is not a regex pattern", Severity::Error,
    "'coverage:' is a regular expression wrapped in slashes, which GitLab matches against the job log to "
    "find the coverage figure. GitLab rejects a value without the slashes.",
    R"(test:
  script: make coverage
  coverage: 'Total: \d+%')",
    R"(test:
  script: make coverage
  coverage: '/Total: \d+%/')"};

constinit const Rule Release{
    "GL019", "'release:' missing required 'tag_name:'", Severity::Error,
    "'release:' must be a mapping, and its 'tag_name:' tells GitLab which tag the release belongs to. "
    "GitLab rejects a release without it.",
    R"(publish:
  script: echo "publishing"
  release:
    description: Release notes)",
    R"(publish:
  script: echo "publishing"
  release:
    tag_name: $CI_COMMIT_TAG
    description: Release notes)"};

constinit const Rule Environment{
    "GL020", "'environment:' invalid url or action", Severity::Error,
    "An environment's 'url:' belongs to a named environment, so 'environment:url:' needs "
    "'environment:name:', and 'environment:action:' is one of start, stop, prepare, verify or access. "
    "GitLab rejects other configurations.",
    R"(deploy:
  script: ./deploy.sh
  environment:
    url: https://staging.example.com
    action: deploy)",
    R"(deploy:
  script: ./deploy.sh
  environment:
    name: staging
    url: https://staging.example.com
    action: start)"};

constinit const Rule Artifacts{
    "GL021", "'artifacts:' invalid configuration", Severity::Error,
    "'artifacts:when:' accepts on_success, on_failure or always, and 'artifacts:expose_as:' needs "
    "'artifacts:paths:' to know which files to show in merge requests. GitLab rejects other "
    "configurations.",
    R"(test:
  script: make test
  artifacts:
    when: never
    expose_as: test report)",
    R"(test:
  script: make test
  artifacts:
    when: always
    expose_as: test report
    paths:
      - report.html)"};

constinit const Rule PagesPublic{
    "GL022", "pages job missing 'public' in artifacts.paths", Severity::Warning,
    "GitLab Pages deploys the public directory of the job named pages, so that job must list public in "
    "'artifacts:paths:'. Without it the job passes but nothing is published.",
    R"(pages:
  script: make site
  artifacts:
    paths:
      - site)",
    R"(pages:
  script: make site OUTPUT=public
  artifacts:
    paths:
      - public)"};

constinit const Rule Cache{
    "GL023", "'cache:' invalid when or policy", Severity::Error,
    "'cache:when:' accepts on_success, on_failure or always, and 'cache:policy:' accepts pull, push or "
    "pull-push. GitLab rejects any other value.",
    R"(build:
  script: npm ci
  cache:
    key: npm
    paths:
      - node_modules
    policy: pull-only)",
    R"(build:
  script: npm ci
  cache:
    key: npm
    paths:
      - node_modules
    policy: pull)"};

constinit const Rule RulesWhen{
    "GL024", "'rules[n].when:' has invalid value", Severity::Error,
    "The 'when:' of a 'rules:' entry accepts on_success, on_failure, always, manual, delayed or never, "
    "written exactly so in lower case. GitLab rejects the configuration for any other value.",
    R"(deploy:
  script: ./deploy.sh
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      when: Manual)",
    R"(deploy:
  script: ./deploy.sh
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      when: manual)"};

constinit const Rule ImageName{
    "GL025", "'image:' map form missing 'name:'", Severity::Error,
    "When 'image:' is written as a mapping, to set 'entrypoint:' or 'pull_policy:' for example, its "
    "'name:' says which image to run. GitLab rejects an image mapping without it.",
    R"(build:
  image:
    entrypoint: [""]
  script: make)",
    R"(build:
  image:
    name: alpine:3.20
    entrypoint: [""]
  script: make)"};

constinit const Rule InheritType{
    "GL026", "'inherit.default' or 'inherit.variables' invalid type", Severity::Error,
    "'inherit:default:' and 'inherit:variables:' take true, false or a list of the names to inherit. "
    "GitLab rejects any other value, a quoted \"false\" included.",
    R"(test:
  script: make test
  inherit:
    variables: "false")",
    R"(test:
  script: make test
  inherit:
    variables: false)"};

constinit const Rule UnknownNeed{
    "GL027", "'needs:' references unknown job", Severity::Error,
    "Every job named under 'needs:' must exist in the pipeline; GitLab rejects a pipeline that needs a "
    "missing job. Mark the need 'optional: true' when the job may be absent, for example because of its "
    "rules; that case is only warned about.",
    R"(build:
  script: make

test:
  script: make test
  needs:
    - biuld)",
    R"(build:
  script: make

test:
  script: make test
  needs:
    - build)",
    Evidence::Absence};

constinit const Rule NeedsLaterStage{
    "GL028", "'needs:' job is in a later stage", Severity::Error,
    "A job may only need jobs of its own or an earlier stage, because a later stage has not run when the "
    "job starts. GitLab rejects a 'needs:' that points forward.",
    R"(stages:
  - build
  - test

build:
  stage: build
  script: make
  needs:
    - test

test:
  stage: test
  script: make test)",
    R"(stages:
  - build
  - test

build:
  stage: build
  script: make

test:
  stage: test
  script: make test
  needs:
    - build)"};

constinit const Rule NeedsCycle{
    "GL029", "circular dependency in 'needs:' graph", Severity::Error,
    "The jobs linked by 'needs:' must not form a ring: a job that waits, directly or through others, for "
    "itself can never start. GitLab rejects such a pipeline.",
    R"(build:
  script: make
  needs:
    - test

test:
  script: make test
  needs:
    - build)",
    R"(build:
  script: make

test:
  script: make test
  needs:
    - build)"};

constinit const Rule UnknownDependency{
    "GL030", "'dependencies:' references unknown job", Severity::Error,
    "'dependencies:' names the jobs whose artifacts this job downloads, and each of them must exist in "
    "the pipeline. GitLab rejects a dependency on a missing job.",
    R"(stages:
  - build
  - deploy

build:
  stage: build
  script: make
  artifacts:
    paths:
      - dist

deploy:
  stage: deploy
  script: ./deploy.sh
  dependencies:
    - compile)",
    R"(stages:
  - build
  - deploy

build:
  stage: build
  script: make
  artifacts:
    paths:
      - dist

deploy:
  stage: deploy
  script: ./deploy.sh
  dependencies:
    - build)",
    Evidence::Absence};

constinit const Rule DependencyStage{
    "GL031", "'dependencies:' job in same or later stage", Severity::Error,
    "A job can only take artifacts from jobs of earlier stages, which have finished when it starts. "
    "GitLab rejects a dependency on a job of the same or a later stage.",
    R"(stages:
  - build
  - test

unit:
  stage: test
  script: make test

report:
  stage: test
  script: ./report.sh
  dependencies:
    - unit)",
    R"(stages:
  - build
  - test
  - report

unit:
  stage: test
  script: make test

report:
  stage: report
  script: ./report.sh
  dependencies:
    - unit)"};

constinit const Rule UndeclaredVariable{
    "GL032", "'rules:if:' references undeclared variable", Severity::Warning,
    "A variable whose value a 'rules:if:' compares, that no 'variables:' block of the pipeline declares "
    "(pipeline, workflow, any job, a rules entry, a 'parallel:matrix:', a 'spec:' input) and that is not "
    "predefined by GitLab (CI_*, GITLAB_* and the like) is often a typo, and an undefined variable "
    "compares as empty, so the rule may never match as intended. A bare presence test ($X, !$X, "
    "$X == null, $X != \"\") is how an optional variable is tested and is not reported. The variable may "
    "also be set in the project or group CI/CD settings: list it under 'variables:' in .quarn.yml or "
    "pass it with --var.",
    R"(deploy:
  script: ./deploy.sh
  rules:
    - if: $DEPLOY_ENABLED == "true")",
    R"(variables:
  DEPLOY_ENABLED: "true"

deploy:
  script: ./deploy.sh
  rules:
    - if: $DEPLOY_ENABLED == "true")",
    Evidence::Absence};

constinit const Rule AllRulesNever{
    "GL033", "rules: block has all 'when: never' \u2014 job permanently excluded", Severity::Warning,
    "GitLab adds a job to a pipeline only when one of its 'rules:' matches with a 'when:' other than "
    "never. If every entry says 'when: never', the job can never run, which usually means the final "
    "catch-all rule is missing.",
    R"(test:
  script: make test
  rules:
    - if: $CI_COMMIT_TAG
      when: never
    - if: $CI_PIPELINE_SOURCE == "schedule"
      when: never)",
    R"(test:
  script: make test
  rules:
    - if: $CI_COMMIT_TAG
      when: never
    - if: $CI_PIPELINE_SOURCE == "schedule"
      when: never
    - when: on_success)"};

constinit const Rule Services{
    "GL034", "'services:' map form missing 'name:' or invalid 'alias:'", Severity::Error,
    "A service written as a mapping needs 'name:' for its image, and its 'alias:' becomes the host name "
    "under which the job reaches it, so it must be a DNS label: letters, digits, hyphens and dots, "
    "beginning and ending with a letter or digit. GitLab rejects a service without a name, and an invalid"
    " alias leaves the service unreachable.",
    R"(test:
  script: make test
  services:
    - name: postgres:16
      alias: main_db)",
    R"(test:
  script: make test
  services:
    - name: postgres:16
      alias: main-db)"};

constinit const Rule AbsoluteRulePath{
    "GL035", "'rules:changes' or 'rules:exists' uses absolute path", Severity::Warning,
    "Paths in 'rules:changes:' and 'rules:exists:' are relative to the repository root. A path that "
    "begins with a slash never matches, so the rule silently never applies.",
    R"(docs:
  script: make docs
  rules:
    - changes:
        - /docs/**/*)",
    R"(docs:
  script: make docs
  rules:
    - changes:
        - docs/**/*)"};

constinit const Rule Timeout{
    "GL036", "'timeout:' is not a valid duration string", Severity::Error,
    "'timeout:', on a job or in the 'default:' block, is a duration made of numbers with units, such as "
    "'1h 30m', '90 minutes' or '2 hours'. GitLab rejects a bare number or an unknown unit.",
    R"(default:
  timeout: 90

build:
  script: make)",
    R"(default:
  timeout: 90 minutes

build:
  script: make)"};

constinit const Rule IDTokenAud{
    "GL037", "'id_tokens:' entry missing required 'aud:' key", Severity::Error,
    "Each entry of 'id_tokens:' creates an OIDC token, and GitLab needs its 'aud:', the audience the "
    "token is meant for, to issue it. GitLab rejects an entry that is not a mapping with 'aud:'.",
    R"(deploy:
  script: ./deploy.sh
  id_tokens:
    VAULT_ID_TOKEN: https://vault.example.com)",
    R"(deploy:
  script: ./deploy.sh
  id_tokens:
    VAULT_ID_TOKEN:
      aud: https://vault.example.com)"};

constinit const Rule SecretProvider{
    "GL038", "'secrets:' entry missing a provider key", Severity::Error,
    "Each entry of 'secrets:' must say where the secret comes from with one of 'vault:', "
    "'gcp_secret_manager:' or 'azure_key_vault:'. GitLab rejects an entry without a provider.",
    R"(deploy:
  script: ./deploy.sh
  secrets:
    DATABASE_PASSWORD:
      file: false)",
    R"(deploy:
  script: ./deploy.sh
  secrets:
    DATABASE_PASSWORD:
      vault: production/db/password@ops
      file: false)"};

constinit const Rule PagesPublishDir{
    "GL039", "'pages:' keyword publish directory missing from 'artifacts.paths'", Severity::Warning,
    "A job with the 'pages:' keyword deploys its publish directory (public unless 'pages:publish:' names "
    "another), so that directory must be among the job's 'artifacts:paths:'. Otherwise the job passes but"
    " GitLab Pages has nothing to deploy.",
    R"(site:
  script: npm run build
  pages:
    publish: dist
  artifacts:
    paths:
      - public)",
    R"(site:
  script: npm run build
  pages:
    publish: dist
  artifacts:
    paths:
      - dist)"};

constinit const Rule DuplicateStage{
    "GL040", "duplicate stage name in 'stages:'", Severity::Warning,
    "Each stage should be listed once in 'stages:'. GitLab silently merges repeated entries, which hides "
    "a mistake in the intended order of the stages.",
    R"(stages:
  - build
  - test
  - build

build:
  stage: build
  script: make)",
    R"(stages:
  - build
  - test

build:
  stage: build
  script: make)"};

constinit const Rule CacheKeyFiles{
    "GL041", "'cache.key.files' contains a glob pattern", Severity::Warning,
    "'cache:key:files:' is a list of exact files whose contents make up the cache key. Wildcards are not "
    "expanded there, so a glob pattern matches no file and the key never changes when the dependencies "
    "do.",
    R"(build:
  script: npm ci
  cache:
    key:
      files:
        - "*.lock"
    paths:
      - node_modules)",
    R"(build:
  script: npm ci
  cache:
    key:
      files:
        - package-lock.json
    paths:
      - node_modules)"};

constinit const Rule UnreachableRules{
    "GL042", "rules:if: block statically never activates", Severity::Warning,
    "When every 'rules:if:' of a job is false with the values that the file's own 'variables:' give, the "
    "job is never added to a pipeline. Only conditions whose variables are all declared are judged, since"
    " anything else may be set when the pipeline runs.",
    R"(variables:
  DEPLOY_ENABLED: "false"

deploy:
  script: ./deploy.sh
  rules:
    - if: $DEPLOY_ENABLED == "true")",
    R"(variables:
  DEPLOY_ENABLED: "false"

deploy:
  script: ./deploy.sh
  rules:
    - if: $DEPLOY_ENABLED == "true"
    - when: manual)"};

constinit const Rule InheritDefault{
    "GL043", "'inherit: default:' declared but no 'default:' block", Severity::Warning,
    "'inherit:default:' chooses which settings of the 'default:' block a job takes over. Without a "
    "'default:' block, or for fields that the block does not set, the declaration has no effect and "
    "probably rests on a misunderstanding.",
    R"(test:
  script: make test
  inherit:
    default: false)",
    R"(default:
  image: alpine:3.20

test:
  script: make test
  inherit:
    default: false)",
    Evidence::Absence};

constinit const Rule UnknownRulesNeed{
    "GL044", "'rules:needs:' references unknown job", Severity::Error,
    "A 'rules:' entry may replace the job's 'needs:' with its own list, and every job named there must "
    "exist in the pipeline. GitLab rejects a missing job unless the need is marked 'optional: true', "
    "which is only warned about.",
    R"(build:
  script: make

test:
  script: make test
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      needs:
        - biuld)",
    R"(build:
  script: make

test:
  script: make test
  rules:
    - if: $CI_COMMIT_BRANCH == "main"
      needs:
        - build)",
    Evidence::Absence};

constinit const Rule PlainHTTPInclude{
    "GL045", "remote include uses plain HTTP", Severity::Warning,
    "A remote include is fetched every time a pipeline is created; over plain http:// it can be read or "
    "changed on the way, and the changed jobs then run with the project's CI/CD variables. Use an "
    "https:// address.",
    R"(include:
  - remote: http://example.com/templates/ci.yml

build:
  script: make)",
    R"(include:
  - remote: https://example.com/templates/ci.yml

build:
  script: make)"};

constinit const Rule UnknownExtends{
    "GL046", "'extends:' names a job that does not exist", Severity::Error,
    "Every name under 'extends:' must be a job or hidden template of the pipeline or of a file it "
    "includes. GitLab refuses to create a pipeline whose job extends a name that exists nowhere; the "
    "usual causes are a typo or an include that was removed. Only reported when every include was read.",
    R"(.test-template:
  image: python:3.12

test:
  extends: .test-templat
  script: pytest)",
    R"(.test-template:
  image: python:3.12

test:
  extends: .test-template
  script: pytest)",
    Evidence::Absence};

constinit const Rule UnknownKey{
    "GL047", "unknown keyword", Severity::Error,
    "GitLab rejects a pipeline in which a job, 'default:', 'workflow:' or any keyword mapping holds a key it "
    "does not know, which is mostly a misspelt keyword. A key inherited through 'extends:' counts in the job "
    "that inherits it.",
    R"(test:
  script: make test
  artifact:
    paths:
      - report.xml)",
    R"(test:
  script: make test
  artifacts:
    paths:
      - report.xml)"};

constinit const Rule WrongType{
    "GL048", "keyword value has the wrong type", Severity::Error,
    "Each keyword takes values of certain kinds: a text, a boolean, a number, a list or a mapping. GitLab "
    "rejects a pipeline where a value has another kind, such as a single text where a list is expected.",
    R"(test:
  script: make test
  artifacts:
    paths: report.xml)",
    R"(test:
  script: make test
  artifacts:
    paths:
      - report.xml)"};

constinit const Rule EnumValue{
    "GL049", "keyword value not among the accepted ones", Severity::Error,
    "Some keywords accept only a fixed set of texts, such as 'artifacts:access' or "
    "'environment:deployment_tier'. GitLab rejects a pipeline with any other value.",
    R"(deploy:
  script: ./deploy.sh
  environment:
    name: prod
    deployment_tier: prod)",
    R"(deploy:
  script: ./deploy.sh
  environment:
    name: prod
    deployment_tier: production)"};

constinit const Rule PatternValue{
    "GL050", "keyword value has the wrong form", Severity::Error,
    "Some texts must have a form GitLab can read: a project path is group/project without a leading or "
    "trailing slash, a cache key holds no '/' and is not only dots, and 'start_in:' or 'expire_in:' are "
    "durations. GitLab rejects a pipeline whose text breaks the form.",
    R"(build:
  script: make
  cache:
    key: deps/main
    paths:
      - vendor/)",
    R"(build:
  script: make
  cache:
    key: deps-main
    paths:
      - vendor/)"};

constinit const Rule SpecHeader{
    "GL051", "invalid 'spec:' header", Severity::Error,
    "A file that takes inputs declares them in a header document, 'spec: inputs:', separated from the "
    "configuration by '---'. GitLab rejects an input option it does not know, a default that is not among "
    "the input's options, a description longer than 1024 characters, and a 'spec' written into the "
    "configuration document itself, beside 'include:' or jobs.",
    R"(spec:
  inputs:
    stage:
      default: test
      option:
        - test
        - deploy
---
job:
  stage: $[[ inputs.stage ]]
  script: make)",
    R"(spec:
  inputs:
    stage:
      default: test
      options:
        - test
        - deploy
---
job:
  stage: $[[ inputs.stage ]]
  script: make)"};

constinit const Rule DeprecatedKeyword{
    "GL052", "deprecated or ignored keyword", Severity::Warning,
    "GitLab still accepts these keywords but has deprecated them and may drop them: the top-level "
    "'image:', 'services:', 'cache:', 'before_script:' and 'after_script:' (use 'default:'), a job's "
    "'publish:' (use 'pages: publish:') and a few old report types. It also reads 'needs:', "
    "'allow_failure:' and 'start_in:' in 'workflow:rules' without complaint but ignores them.",
    R"(image: ruby:3.3

test:
  script: rake test)",
    R"(default:
  image: ruby:3.3

test:
  script: rake test)"};

constinit const Rule ShellCheck{
    "GL053", "ShellCheck finding in a script", Severity::Warning,
    "When shellcheck is installed, 'check' hands it every job's 'before_script:' and 'script:' as one "
    "shell script and its 'after_script:' as another, as the runner runs them, and reports what it finds "
    "on the line (and column) the command was written on, with ShellCheck's code in the message. Jobs "
    "with an alpine or busybox image are checked as sh, others as bash; variables the pipeline declares "
    "count as set, and commands run under 'set -e' as the runner's do. The 'shell:' key of .quarn.yml "
    "chooses the shell, the lowest ShellCheck level, the codes reported and their severity; --no-shell "
    "turns the check off.",
    R"(test:
  image: debian:12
  script:
    - rm -rf $BUILD_DIR/output)",
    R"(test:
  image: debian:12
  script:
    - rm -rf "$BUILD_DIR/output")"};


// Security rules. Their codes form the group "security" (security.h).

constinit const Rule ScriptInjection{
    "GL054", "attacker-controlled variable run as code", Severity::Error,
    "A merge request's title and description, a branch or tag name, a commit message and its author are "
    "chosen by whoever opens the merge request or pushes the commit, and GitLab hands them to jobs as "
    "CI_MERGE_REQUEST_TITLE, CI_COMMIT_BRANCH, CI_COMMIT_MESSAGE and their kin. A script line that runs such a "
    "value as code (through 'eval', inside a 'sh -c' or 'python -c' string, piped into a shell, or as the "
    "command itself) lets that person run any command in the job, with its variables and tokens. A quoted "
    "argument ('echo \"$CI_COMMIT_BRANCH\"') is data and is not reported; CI_COMMIT_REF_SLUG holds only a-z, 0-9 "
    "and '-' and is not reported either. A job variable set from one of them ('TITLE: $CI_MERGE_REQUEST_TITLE') "
    "carries the same risk.",
    R"(notify:
  script:
    - eval "echo Merging $CI_MERGE_REQUEST_TITLE")",
    R"(notify:
  script:
    - echo "Merging $CI_MERGE_REQUEST_TITLE")"};

constinit const Rule UnpinnedInclude{
    "GL055", "include not pinned to a fixed version", Severity::Warning,
    "An include of another project without 'ref:', or with a branch as its ref, a remote include whose address "
    "names no tag or commit, and a component at '~latest' or a branch all take whatever the other side holds "
    "when the pipeline starts: a push there changes what runs here, with this project's variables. Pin the "
    "include to a tag (v1.2.3) or a full commit SHA. Entries written with variables are not judged.",
    R"(include:
  - project: my-group/ci-templates
    file: /build.yml)",
    R"(include:
  - project: my-group/ci-templates
    ref: v1.4.0
    file: /build.yml)"};

constinit const Rule UnpinnedImage{
    "GL056", "image without a fixed tag", Severity::Warning,
    "An 'image:' or 'services:' entry without a tag, or with the tag latest, runs whatever the registry "
    "serves at the time: a new release, or a replaced image, runs in the job without anyone choosing it. Name "
    "a version tag or a digest. Images written with variables are not judged.",
    R"(build:
  image: node
  script: npm ci)",
    R"(build:
  image: node:20.11
  script: npm ci)"};

constinit const Rule ImageDigest{
    "GL057", "image not pinned by digest", Severity::Warning,
    "A tag can be moved to another image by whoever can push to the registry; only a digest "
    "('@sha256:...') names one image for good. Reported only when .quarn.yml sets "
    "'require_image_digest: true'. Images written with variables are not judged.",
    R"(build:
  image: node:20.11
  script: npm ci)",
    R"(build:
  image: node:20.11@sha256:0000000000000000000000000000000000000000000000000000000000000000
  script: npm ci)"};

constinit const Rule DebugTrace{
    "GL058", "debug trace committed", Severity::Error,
    "CI_DEBUG_TRACE and CI_DEBUG_SERVICES set to true make the runner print every command with its "
    "expanded variables, masked and protected ones included, into the job log, where everyone who can read "
    "the log sees them. Turn it on for one run through a pipeline variable instead of the file.",
    R"(variables:
  CI_DEBUG_TRACE: "true"

build:
  script: make)",
    R"(build:
  script: make)"};

constinit const Rule ClearTextSecret{
    "GL059", "secret written in the pipeline file", Severity::Error,
    "A value under 'variables:' that has the form of an access token (GitLab glpat-, glcbt-, gldt-, glrt- and "
    "the like, GitHub, Slack, an AWS access key) or a private key is readable by everyone who can read the "
    "repository and stays in its history; it is an error. A long random-looking literal assigned to a name "
    "like *_TOKEN, *_PASSWORD, *_SECRET or *_API_KEY is a warning. Values that refer to other variables are "
    "not judged, and the finding never repeats the value. Revoke the secret and keep its successor in a "
    "masked CI/CD variable.",
    R"(variables:
  DEPLOY_TOKEN: glpat-Zq3xW8vLr2Tn6YpKd1Hs

deploy:
  script: ./deploy.sh)",
    R"(variables:
  DEPLOY_TOKEN: $PROJECT_DEPLOY_TOKEN

deploy:
  script: ./deploy.sh)"};

constinit const Rule SecretArtifact{
    "GL060", "artifacts publish a credential file", Severity::Warning,
    "'artifacts: paths' that name a .env file, a private key (*.pem, *.key, id_rsa, ...) or a credential "
    "file (.npmrc, .netrc, .pypirc, credentials.json, ...) upload it for everyone who can download the job's "
    "artifacts. Keep such files out of the artifacts, or exclude them with 'artifacts: exclude'.",
    R"(build:
  script: make
  artifacts:
    paths:
      - .env)",
    R"(build:
  script: make
  artifacts:
    paths:
      - dist/)"};

constinit const Rule DownloadAndRun{
    "GL061", "downloaded script run unchecked", Severity::Warning,
    "'curl ... | sh', 'wget -O- ... | bash', 'sh <(curl ...)' and 'sh -c \"$(curl ...)\"' run whatever the "
    "server sends at that moment: a compromised server or a changed script runs inside the job with its "
    "variables and tokens. Download to a file, check its checksum, then run it, or use a packaged release.",
    R"(setup:
  script:
    - curl -fsSL https://example.com/install.sh | sh)",
    R"(setup:
  script:
    - curl -fsSLo install.sh https://example.com/install.sh
    - echo "$INSTALL_SHA256  install.sh" | sha256sum -c
    - sh install.sh)"};

constinit const Rule DindWithoutTLS{
    "GL062", "Docker-in-Docker without TLS in a job that holds secrets", Severity::Warning,
    "With DOCKER_TLS_CERTDIR set to \"\" the docker:dind service accepts unauthenticated connections on port "
    "2375 from anything that reaches the job's network. A job holds secrets here when it declares 'secrets:' "
    "or 'id_tokens:', sets a variable named like a secret (*_TOKEN, *_PASSWORD, *_SECRET, *_API_KEY, ...), or "
    "refers to one in its scripts (CI_REGISTRY_PASSWORD, CI_JOB_TOKEN and the like). Keep TLS on "
    "(DOCKER_TLS_CERTDIR: \"/certs\") for such jobs.",
    R"(publish:
  image: docker:27
  services:
    - docker:27-dind
  variables:
    DOCKER_TLS_CERTDIR: ""
  script:
    - docker login -u "$CI_REGISTRY_USER" -p "$CI_REGISTRY_PASSWORD" "$CI_REGISTRY"
    - docker push "$CI_REGISTRY_IMAGE")",
    R"(publish:
  image: docker:27
  services:
    - docker:27-dind
  variables:
    DOCKER_TLS_CERTDIR: "/certs"
  script:
    - docker login -u "$CI_REGISTRY_USER" -p "$CI_REGISTRY_PASSWORD" "$CI_REGISTRY"
    - docker push "$CI_REGISTRY_IMAGE")"};

}  // namespace rules

const std::vector<const Rule*>& AllRules() {
  static const std::vector<const Rule*> all = {
      &rules::NoStages,
      &rules::WorkflowWhen,
      &rules::MissingScript,
      &rules::UndeclaredStage,
      &rules::OnlyWithRules,
      &rules::ExceptWithRules,
      &rules::OnlyExceptDeprecated,
      &rules::JobWhen,
      &rules::DelayedWithoutStartIn,
      &rules::StartInWithoutDelayed,
      &rules::Parallel,
      &rules::Retry,
      &rules::RetryWhen,
      &rules::AllowFailure,
      &rules::Interruptible,
      &rules::TriggerWithScript,
      &rules::TriggerTarget,
      &rules::Coverage,
      &rules::Release,
      &rules::Environment,
      &rules::Artifacts,
      &rules::PagesPublic,
      &rules::Cache,
      &rules::RulesWhen,
      &rules::ImageName,
      &rules::InheritType,
      &rules::UnknownNeed,
      &rules::NeedsLaterStage,
      &rules::NeedsCycle,
      &rules::UnknownDependency,
      &rules::DependencyStage,
      &rules::UndeclaredVariable,
      &rules::AllRulesNever,
      &rules::Services,
      &rules::AbsoluteRulePath,
      &rules::Timeout,
      &rules::IDTokenAud,
      &rules::SecretProvider,
      &rules::PagesPublishDir,
      &rules::DuplicateStage,
      &rules::CacheKeyFiles,
      &rules::UnreachableRules,
      &rules::InheritDefault,
      &rules::UnknownRulesNeed,
      &rules::PlainHTTPInclude,
      &rules::UnknownExtends,
      &rules::UnknownKey,
      &rules::WrongType,
      &rules::EnumValue,
      &rules::PatternValue,
      &rules::SpecHeader,
      &rules::DeprecatedKeyword,
      &rules::ShellCheck,
      &rules::ScriptInjection,
      &rules::UnpinnedInclude,
      &rules::UnpinnedImage,
      &rules::ImageDigest,
      &rules::DebugTrace,
      &rules::ClearTextSecret,
      &rules::SecretArtifact,
      &rules::DownloadAndRun,
      &rules::DindWithoutTLS,
  };
  return all;
}

bool OnlyAbsence(std::string_view code) {
  for (const Rule* r : AllRules()) {
    if (r->Code() == code) return r->Evidence() == Evidence::Absence;
  }
  return false;
}

const std::map<std::string, RuleEntry>& Registry() {
  static const std::map<std::string, RuleEntry> registry = [] {
    std::map<std::string, RuleEntry> m;
    for (const Rule* r : AllRules()) {
      m.emplace(r->Code(), RuleEntry{std::string(r->Title()), r->DefaultSeverity(), std::string(r->Description()),
                                     std::string(r->Example()), std::string(r->Fix())});
    }
    return m;
  }();
  return registry;
}

}  // namespace linter

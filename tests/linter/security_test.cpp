// Security rules, one table per family: each risky form beside the safe
// neighbour it is most easily confused with.

#include <gtest/gtest.h>

#include "linter/security.h"
#include "rule_cases.h"

namespace {

using rulecases::E;
using rulecases::W;
using rulecases::Want;

const std::set<std::string> kCodes = {"GL054", "GL055", "GL056", "GL057", "GL058",
                                      "GL059", "GL060", "GL061", "GL062"};

struct Case {
  std::string Name;
  std::string Yaml;
  std::vector<Want> Findings;
};

void run(const std::vector<Case>& cases, const std::set<std::string>& codes = kCodes) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + "\n" + c.Yaml);
    EXPECT_EQ(rulecases::LintCodes(c.Yaml, codes), c.Findings);
  }
}

// A job "j" whose script is the one line given, on line 3.
std::string job(const std::string& line) { return "j:\n  script:\n    - " + line + "\n"; }

std::string injection(const std::string& var, const std::string& how) {
  return "'script' line runs " + var + " as code (" + how +
         "); whoever names the branch, writes the commit or opens the merge request chooses its value — pass it "
         "as a quoted argument instead";
}

TEST(SecurityRules, InjectionOnlyWhereTheShellRunsTheValue) {
  const std::string evalHow = "run as shell code by 'eval'";
  run({
      // Data: quoted or unquoted arguments, single quotes, the slug.
      {"quoted argument", job(R"~('echo "Building $CI_COMMIT_BRANCH"')~"), {}},
      {"unquoted argument is split, not run", job("echo $CI_MERGE_REQUEST_TITLE"), {}},
      {"sanitised slug", job("eval \"deploy $CI_COMMIT_REF_SLUG\""), {}},
      {"other variable", job("eval \"$MY_COMMAND\""), {}},
      {"single-quoted code reads the environment", job(R"~(sh -c 'echo "$CI_COMMIT_MESSAGE"')~"), {}},
      {"printf %q quotes it for eval", job(R"~(eval "x=$(printf %q "$CI_COMMIT_TITLE")")~"), {}},
      {"substitution output as argument",
       job(R"~('BRANCH=$(echo $CI_COMMIT_BRANCH | tr / -)')~"), {}},
      {"python reading the environment", job(R"~('python -c "import os; print(os.environ[\"CI_COMMIT_TITLE\"])"')~"),
       {}},
      {"script arguments after the code", job(R"~(python3 -c "import sys; print(sys.argv[1])" "$CI_COMMIT_TITLE")~"), {}},
      {"positional parameters of sh -c", job(R"~(sh -c 'git tag "$1"' tagger "$CI_COMMIT_TAG")~"), {}},
      {"ssh host name from a variable", job(R"~(ssh -i key "$DEPLOY_HOST" ./deploy.sh)~"), {}},
      {"piped into a checker, not a shell", job(R"~('echo "$CI_COMMIT_MESSAGE" | grep -q skip')~"), {}},
      {"test operators inside [[ ]]",
       job(R"~('if [[ $CI_COMMIT_REF_NAME == "main" || $CI_COMMIT_REF_NAME == release-* ]] ; then export B=$CI_COMMIT_REF_NAME ; fi')~"),
       {}},
      {"arithmetic command", job("(( ${#CI_COMMIT_TITLE} > 72 )) && exit 1"), {}},
      // Code.
      {"eval", job(R"~(eval "$CI_MERGE_REQUEST_TITLE")~"), {{3, "GL054", E, "j", injection("$CI_MERGE_REQUEST_TITLE", evalHow)}}},
      {"eval braces", job(R"~(eval "echo ${CI_COMMIT_MESSAGE}")~"), {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", evalHow)}}},
      {"sh -c", job(R"~(sh -c "git log $CI_COMMIT_REF_NAME")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_REF_NAME", "expanded into the code of 'sh -c'")}}},
      {"sudo bash -ec", job(R"~(sudo -E /bin/bash -ec "echo $CI_COMMIT_AUTHOR")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_AUTHOR", "expanded into the code of 'bash -ec'")}}},
      {"docker run sh -c", job(R"~(docker run --rm alpine sh -c "echo $CI_MERGE_REQUEST_DESCRIPTION")~"),
       {{3, "GL054", E, "j", injection("$CI_MERGE_REQUEST_DESCRIPTION", "expanded into the code of 'sh -c'")}}},
      {"python -c", job(R"~(python3 -c "print('$CI_COMMIT_TITLE')")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_TITLE", "expanded into the code of 'python3 -c'")}}},
      {"perl -e", job(R"~(perl -e "print qq($CI_COMMIT_TAG_MESSAGE)")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_TAG_MESSAGE", "expanded into the code of 'perl -e'")}}},
      {"node -e", job(R"~(node -e "console.log('$CI_MERGE_REQUEST_SOURCE_BRANCH_NAME')")~"),
       {{3, "GL054", E, "j",
         injection("$CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "expanded into the code of 'node -e'")}}},
      {"command word", job("$CI_COMMIT_MESSAGE"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", "expanded as the command to run")}}},
      {"command word in backticks", job("echo `$CI_COMMIT_TITLE`"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_TITLE", "expanded as the command to run")}}},
      {"substitution as command word", job(R"~('$(echo $CI_MERGE_REQUEST_TITLE)')~"),
       {{3, "GL054", E, "j", injection("$CI_MERGE_REQUEST_TITLE", "expanded as the command to run")}}},
      {"eval of a substitution", job(R"~(eval "$(echo "$CI_COMMIT_MESSAGE" | head -1)")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", evalHow)}}},
      {"piped into a shell", job(R"~('echo "$CI_COMMIT_DESCRIPTION" | bash')~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_DESCRIPTION", "piped into 'bash'")}}},
      {"ssh remote command", job(R"~(ssh -p 2222 deploy@host "cd app && git checkout $CI_COMMIT_BRANCH")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_BRANCH", "run by the remote shell of 'ssh'")}}},
      {"su -c", job(R"~(su builder -c "make VERSION=$CI_COMMIT_TAG")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_TAG", "expanded into the code of 'su -c'")}}},
      {"after && on the same line", job(R"~(make && eval "$CI_COMMIT_BRANCH")~"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_BRANCH", evalHow)}}},
  });
}

TEST(SecurityRules, InjectionPositionsAndAliases) {
  run({
      {"block scalar line",
       "j:\n  before_script:\n    - |\n      echo start\n      eval \"$CI_MERGE_REQUEST_TITLE\"\n  script: [make]\n",
       {{5, "GL054", E, "j",
         "'before_script' line runs $CI_MERGE_REQUEST_TITLE as code (run as shell code by 'eval'); whoever names the "
         "branch, writes the commit or opens the merge request chooses its value — pass it as a quoted argument "
         "instead"}}},
      {"continued line is reported at its start",
       "j:\n  script:\n    - |\n      sh -c \\\n        \"echo $CI_COMMIT_TITLE\"\n",
       {{4, "GL054", E, "j", injection("$CI_COMMIT_TITLE", "expanded into the code of 'sh -c'")}}},
      {"job variable alias",
       "j:\n  variables:\n    TITLE: $CI_MERGE_REQUEST_TITLE\n  script:\n    - eval $TITLE\n",
       {{5, "GL054", E, "j",
         injection("$TITLE (set from $CI_MERGE_REQUEST_TITLE)", "run as shell code by 'eval'")}}},
      {"alias GitLab does not expand",
       "j:\n  variables:\n    TITLE: {value: $CI_MERGE_REQUEST_TITLE, expand: false}\n  script:\n    - eval $TITLE\n",
       {}},
      {"global alias, script assignment",
       "variables:\n  MSG: \"${CI_COMMIT_MESSAGE}\"\nj:\n  script:\n    - export X=\"$MSG\"\n    - sh -c \"$X\"\n",
       {{6, "GL054", E, "j", injection("$X (set from $CI_COMMIT_MESSAGE)", "expanded into the code of 'sh -c'")}}},
      {"here-document is data",
       "j:\n  script:\n    - |\n      cat > notes.txt <<EOF\n      $CI_COMMIT_MESSAGE\n      EOF\n      eval \"$CI_COMMIT_TITLE\"\n",
       {{7, "GL054", E, "j", injection("$CI_COMMIT_TITLE", "run as shell code by 'eval'")}}},
      {"here-document run by a shell",
       "j:\n  script:\n    - |\n      bash <<EOF\n      git tag $CI_COMMIT_BRANCH\n      EOF\n",
       {{5, "GL054", E, "j", injection("$CI_COMMIT_BRANCH", "in a here-document run by 'bash'")}}},
      {"quoted here-document delimiter",
       "j:\n  script:\n    - |\n      bash <<'EOF'\n      git tag \"$CI_COMMIT_BRANCH\"\n      EOF\n", {}},
      {"plain lines between the assignment and its use",
       "j:\n  script:\n    - X=$CI_COMMIT_BRANCH\n    - cd app\n    - make build\n    - eval \"$X\"\n",
       {{6, "GL054", E, "j", injection("$X (set from $CI_COMMIT_BRANCH)", "run as shell code by 'eval'")}}},
      {"reassigned to a safe value",
       "j:\n  script:\n    - X=$CI_COMMIT_BRANCH\n    - X=fixed\n    - eval \"$X\"\n", {}},
      {"template reported once, at its own line",
       "stages: [test]\n.t:\n  script:\n    - eval \"$CI_COMMIT_TITLE\"\na:\n  extends: .t\nb:\n  extends: .t\n",
       {{4, "GL054", E, ".t", injection("$CI_COMMIT_TITLE", "run as shell code by 'eval'")}}},
      // Each distinct line is read once per run; what it runs depends on
      // the job it stands in.
      {"same line, alias in the first job only",
       "a:\n  variables:\n    T: $CI_COMMIT_TITLE\n  script:\n    - eval $T\nb:\n  script:\n    - eval $T\n",
       {{5, "GL054", E, "a", injection("$T (set from $CI_COMMIT_TITLE)", "run as shell code by 'eval'")}}},
      {"same line, alias in the second job only",
       "a:\n  script:\n    - eval $T\nb:\n  variables:\n    T: $CI_COMMIT_TITLE\n  script:\n    - eval $T\n",
       {{8, "GL054", E, "b", injection("$T (set from $CI_COMMIT_TITLE)", "run as shell code by 'eval'")}}},
      {"same line after an assignment in one job",
       "a:\n  script:\n    - T=$CI_COMMIT_TITLE\n    - sh -c \"$T\"\nb:\n  script:\n    - sh -c \"$T\"\n",
       {{4, "GL054", E, "a", injection("$T (set from $CI_COMMIT_TITLE)", "expanded into the code of 'sh -c'")}}},
      {"default before_script",
       "default:\n  before_script:\n    - eval \"$CI_COMMIT_TITLE\"\nj:\n  script: [make]\n",
       {{3, "GL054", E, "",
         "'before_script' line runs $CI_COMMIT_TITLE as code (run as shell code by 'eval'); whoever names the branch, "
         "writes the commit or opens the merge request chooses its value — pass it as a quoted argument instead"}}},
  });
}

// Lines read once per run are let go when there are many; a line seen
// again after that is read again, to the same end.
TEST(SecurityRules, ManyDistinctLines) {
  std::string yaml = "a:\n  script:\n    - eval \"$CI_COMMIT_TITLE\"\n";
  for (int i = 0; i < 1500; ++i) yaml += "m" + std::to_string(i) + ":\n  script:\n    - echo " + std::to_string(i) + "\n";
  yaml += "z:\n  script:\n    - eval \"$CI_COMMIT_TITLE\"\n";
  const int last = 3 + 1500 * 3 + 3;
  EXPECT_EQ(rulecases::LintCodes(yaml, kCodes),
            (std::vector<Want>{{3, "GL054", E, "a", injection("$CI_COMMIT_TITLE", "run as shell code by 'eval'")},
                               {last, "GL054", E, "z", injection("$CI_COMMIT_TITLE", "run as shell code by 'eval'")}}));
}

// The shell skips assignments and redirections before the word it runs; a
// word that only looks like an assignment is the command itself.
TEST(SecurityRules, AssignmentsAndRedirectionsBeforeTheCommandWord) {
  const std::string asCommand = "expanded as the command to run";
  const std::string evalHow = "run as shell code by 'eval'";
  run({
      {"assignment", job("X=1 $CI_COMMIT_MESSAGE"), {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", asCommand)}}},
      {"indexed and appending assignments", job("A[0]=x B+=y C[k]+=z $CI_COMMIT_TITLE"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_TITLE", asCommand)}}},
      {"redirection with its target", job("2>/dev/null $CI_COMMIT_MESSAGE"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", asCommand)}}},
      {"redirection then its target", job("\"> out $CI_COMMIT_MESSAGE\""),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", asCommand)}}},
      {"prefix commands and their options", job("sudo -E env X=1 $CI_COMMIT_MESSAGE"),
       {{3, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", asCommand)}}},
      {"no name before =", job("=x $CI_COMMIT_TITLE"), {}},
      {"name starting with a digit", job("1X=y $CI_COMMIT_TITLE"), {}},
      {"unclosed index", job("X[0=y $CI_COMMIT_TITLE"), {}},
      {"+ not before =", job("X+y=1 $CI_COMMIT_TITLE"), {}},
      {"indexed assignment makes an alias",
       "j:\n  script:\n    - X[1]=$CI_COMMIT_BRANCH\n    - eval \"$X\"\n",
       {{4, "GL054", E, "j", injection("$X (set from $CI_COMMIT_BRANCH)", evalHow)}}},
      {"exported append makes an alias",
       "j:\n  script:\n    - export Y+=$CI_COMMIT_BRANCH\n    - sh -c \"$Y\"\n",
       {{4, "GL054", E, "j", injection("$Y (set from $CI_COMMIT_BRANCH)", "expanded into the code of 'sh -c'")}}},
      {"blank and continued lines keep their numbers",
       "j:\n  script:\n    - |\n      echo a\n\n      eval \"$CI_COMMIT_TITLE\"\n      echo b \\\n        c\n"
       "      eval \"$CI_COMMIT_MESSAGE\" \\\n",
       {{6, "GL054", E, "j", injection("$CI_COMMIT_TITLE", evalHow)},
        {9, "GL054", E, "j", injection("$CI_COMMIT_MESSAGE", evalHow)}}},
  });
}

TEST(SecurityRules, UnpinnedIncludes) {
  const std::string noRef =
      "include of project \"g/t\" has no 'ref:' and follows its default branch; pin it to a tag or a commit SHA";
  auto branch = [](const std::string& ref) {
    return "include of project \"g/t\" follows the branch \"" + ref + "\"; pin it to a tag or a commit SHA";
  };
  auto remote = [](const std::string& url) {
    return "remote include \"" + url +
           "\" names no tag or commit, so its content can change under the pipeline; use an address with a fixed "
           "version or commit SHA";
  };
  run({
      {"project without ref", "include:\n  - project: g/t\n    file: a.yml\n", {{2, "GL055", W, "", noRef}}},
      {"project on a branch", "include:\n  - project: g/t\n    ref: main\n    file: a.yml\n",
       {{2, "GL055", W, "", branch("main")}}},
      {"project on a tag", "include:\n  - project: g/t\n    ref: v1.2.3\n    file: a.yml\n", {}},
      {"project on a full tag ref", "include:\n  - project: g/t\n    ref: refs/tags/release\n    file: a.yml\n", {}},
      {"project on a full branch ref", "include:\n  - project: g/t\n    ref: refs/heads/main\n    file: a.yml\n",
       {{2, "GL055", W, "", branch("refs/heads/main")}}},
      {"project on a bare version", "include:\n  - project: g/t\n    ref: 2.0.1-rc1\n    file: a.yml\n", {}},
      {"project on a SHA",
       "include:\n  - project: g/t\n    ref: 0123456789abcdef0123456789abcdef01234567\n    file: a.yml\n", {}},
      {"project ref from a variable", "include:\n  - project: g/t\n    ref: $TEMPLATES_REF\n    file: a.yml\n", {}},
      {"remote on a branch", "include:\n  - remote: https://example.com/raw/main/ci.yml\n",
       {{2, "GL055", W, "", remote("https://example.com/raw/main/ci.yml")}}},
      {"remote text entry", "include: https://example.com/raw/main/ci.yml\n",
       {{1, "GL055", W, "", remote("https://example.com/raw/main/ci.yml")}}},
      {"remote on a tag", "include:\n  - remote: https://example.com/raw/v1.4.0/ci.yml\n", {}},
      {"remote on a SHA",
       "include:\n  - remote: https://example.com/-/raw/0123456789abcdef0123456789abcdef01234567/ci.yml\n", {}},
      {"component latest", "include:\n  - component: $CI_SERVER_FQDN/g/c/build@~latest\n",
       {{2, "GL055", W, "", "component \"$CI_SERVER_FQDN/g/c/build\" at '~latest' takes every new release as it is "
                            "published; pin a version"}}},
      {"component on a branch", "include:\n  - component: gitlab.com/g/c/build@main\n",
       {{2, "GL055", W, "", "component \"gitlab.com/g/c/build\" follows the branch \"main\"; pin a released version "
                            "or a commit SHA"}}},
      {"component on a version", "include:\n  - component: gitlab.com/g/c/build@1.2.0\n", {}},
      {"local and template", "include:\n  - local: ci/a.yml\n  - template: Jobs/Build.gitlab-ci.yml\n", {}},
  });
}

TEST(SecurityRules, Images) {
  auto untagged = [](const std::string& what, const std::string& ref, bool latest) {
    return what + " \"" + ref + "\"" + (latest ? " uses the tag 'latest'" : " has no tag") +
           " and runs whatever the registry serves today; name a version tag or a digest";
  };
  run({
      {"no tag", "j:\n  image: alpine\n  script: [x]\n", {{2, "GL056", W, "j", untagged("image", "alpine", false)}}},
      {"latest", "j:\n  image: {name: registry.example.com:5000/tools/alpine:latest}\n  script: [x]\n",
       {{2, "GL056", W, "j", untagged("image", "registry.example.com:5000/tools/alpine:latest", true)}}},
      {"registry port is no tag", "j:\n  image: registry.example.com:5000/alpine\n  script: [x]\n",
       {{2, "GL056", W, "j", untagged("image", "registry.example.com:5000/alpine", false)}}},
      {"tagged", "j:\n  image: alpine:3.20\n  script: [x]\n", {}},
      {"digest", "j:\n  image: alpine@sha256:0123\n  script: [x]\n", {}},
      {"variable", "j:\n  image: $CI_REGISTRY_IMAGE/builder\n  script: [x]\n", {}},
      {"service", "j:\n  services:\n    - postgres\n    - name: redis:7\n  script: [x]\n",
       {{3, "GL056", W, "j", untagged("service", "postgres", false)}}},
      {"default and top level", "image: ruby\ndefault:\n  services: [docker:dind]\nj:\n  script: [x]\n",
       {{1, "GL056", W, "", untagged("image", "ruby", false)}}},
  });
  // Digests are asked for only through the option.
  auto p = rulecases::ParseCI("j:\n  image: alpine:3.20\n  services: [\"redis:7@sha256:ab\"]\n  script: [x]\n");
  auto security = [&p](const linter::LintOptions& o) {
    std::vector<linter::Finding> out;
    for (auto& f : linter::Lint(p, {}, o)) {
      if (kCodes.contains(f.Rule)) out.push_back(f);
    }
    return out;
  };
  linter::LintOptions o;
  EXPECT_TRUE(security(o).empty());
  o.RequireImageDigest = true;
  auto fs = security(o);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].Rule, "GL057");
  EXPECT_EQ(fs[0].Line, 2);
  EXPECT_EQ(fs[0].Message,
            "image \"alpine:3.20\" is not pinned by digest; the tag can be moved to another image — append "
            "'@sha256:...'");
}

TEST(SecurityRules, DebugTraceAndSecretsNeverShowTheValue) {
  const std::string trace =
      "CI_DEBUG_TRACE is set to true in the file: every variable, masked and protected ones included, is printed "
      "into the job log";
  auto known = [](const std::string& name, const std::string& what) {
    return "variable \"" + name + "\" holds " + what +
           " in clear text; revoke it and keep its successor in a masked CI/CD variable";
  };
  auto generic = [](const std::string& name) {
    return "variable \"" + name + "\" holds a literal that looks like a secret; keep it in a masked CI/CD variable";
  };
  const std::string pat = "glpat-Zq3xW8vLr2Tn6YpKd1Hs";
  const std::string aws = "AKIAZ7Q2LX4HRMV3NP6W";
  const std::string generated = "q8Ff2LzR7vXk3Tn9Wm4Y";
  std::vector<Case> cases = {
      {"trace global", "variables:\n  CI_DEBUG_TRACE: \"true\"\nj:\n  script: [x]\n", {{2, "GL058", E, "", trace}}},
      {"trace as Go reads it", "j:\n  variables:\n    CI_DEBUG_SERVICES: 1\n  script: [x]\n",
       {{3, "GL058", E, "j",
         "CI_DEBUG_SERVICES is set to true in the file: every variable, masked and protected ones included, is "
         "printed into the job log"}}},
      {"trace mapping form", "j:\n  variables:\n    CI_DEBUG_TRACE: {value: \"TRUE\"}\n  script: [x]\n",
       {{3, "GL058", E, "j", trace}}},
      {"trace off", "variables:\n  CI_DEBUG_TRACE: \"false\"\nj:\n  script: [x]\n", {}},
      {"GitLab token", "variables:\n  DEPLOY: " + pat + "\nj:\n  script: [x]\n",
       {{2, "GL059", E, "", known("DEPLOY", "a GitLab token")}}},
      {"token inside a longer value", "j:\n  variables:\n    AUTH: \"Bearer " + pat + "\"\n  script: [x]\n",
       {{3, "GL059", E, "j", known("AUTH", "a GitLab token")}}},
      {"AWS key", "variables:\n  AWS_ACCESS_KEY_ID: " + aws + "\nj:\n  script: [x]\n",
       {{2, "GL059", E, "", known("AWS_ACCESS_KEY_ID", "an AWS access key ID")}}},
      {"AWS documentation key", "variables:\n  AWS_ACCESS_KEY_ID: AKIAIOSFODNN7EXAMPLE\nj:\n  script: [x]\n", {}},
      {"placeholder token", "variables:\n  T: glpat-xxxxxxxxxxxxxxxxxxxx\nj:\n  script: [x]\n", {}},
      {"GitHub token", "variables:\n  GH: ghp_Zq3xW8vLr2Tn6YpKd1HsZq3xW8vLr2Tn6YpK\nj:\n  script: [x]\n",
       {{2, "GL059", E, "", known("GH", "a GitHub token")}}},
      {"Slack token", "variables:\n  HOOK: xoxb-Zq3xW8vLr2Tn6\nj:\n  script: [x]\n",
       {{2, "GL059", E, "", known("HOOK", "a Slack token")}}},
      {"private key",
       "variables:\n  SSH_KEY: |\n    -----BEGIN OPENSSH PRIVATE KEY-----\n    b3BlbnNzaC1rZXktdjEAAAAABG5vbmU\n"
       "    -----END OPENSSH PRIVATE KEY-----\nj:\n  script: [x]\n",
       {{2, "GL059", E, "", known("SSH_KEY", "a private key")}}},
      {"private key placeholder",
       "variables:\n  SSH_KEY: \"-----BEGIN OPENSSH PRIVATE KEY-----\\n...\"\nj:\n  script: [x]\n", {}},
      {"generic secret name", "variables:\n  SONAR_TOKEN: " + generated + "\nj:\n  script: [x]\n",
       {{2, "GL059", W, "", generic("SONAR_TOKEN")}}},
      {"reference, not a value", "variables:\n  SONAR_TOKEN: $SONAR_TOKEN_MASKED\nj:\n  script: [x]\n", {}},
      {"low-entropy password", "j:\n  variables:\n    POSTGRES_PASSWORD: postgres\n  script: [x]\n", {}},
      {"random value, ordinary name", "variables:\n  BUILD_ID: " + generated + "\nj:\n  script: [x]\n", {}},
  };
  run(cases);
  for (const Case& c : cases) {
    for (const auto& f : linter::Lint(rulecases::ParseCI(c.Yaml))) {
      for (const std::string& secret : {pat, aws, generated, std::string("b3BlbnNzaC1rZXktdjEAAAAABG5vbmU")}) {
        EXPECT_EQ(f.Message.find(secret), std::string::npos) << c.Name << ": " << f.Message;
        EXPECT_EQ(f.Message.find(secret.substr(6)), std::string::npos) << c.Name << ": " << f.Message;
      }
    }
  }
}

TEST(SecurityRules, CredentialArtifacts) {
  auto published = [](const std::string& path) {
    return "'artifacts: paths' publishes \"" + path +
           "\", a credential file, to everyone who can download the job's artifacts";
  };
  run({
      {"dotenv", "j:\n  script: [x]\n  artifacts:\n    paths:\n      - .env\n      - dist/\n",
       {{5, "GL060", W, "j", published(".env")}}},
      {"key and npmrc", "j:\n  script: [x]\n  artifacts:\n    paths: [certs/server.key, .npmrc]\n",
       {{4, "GL060", W, "j", published("certs/server.key")}, {4, "GL060", W, "j", published(".npmrc")}}},
      {"excluded", "j:\n  script: [x]\n  artifacts:\n    paths: [.env]\n    exclude: [.env]\n", {}},
      {"dotenv report is not published", "j:\n  script: [x]\n  artifacts:\n    reports:\n      dotenv: build.env\n", {}},
      {"ordinary files", "j:\n  script: [x]\n  artifacts:\n    paths: [public/, keys.txt, environment/]\n", {}},
  });
}

TEST(SecurityRules, DownloadAndRun) {
  auto ran = [](const std::string& how) {
    return "'script' line runs a downloaded script unchecked (" + how +
           "); download it to a file and verify its checksum before running it";
  };
  run({
      {"curl | sh", job("curl -fsSL https://get.example.com | sh"), {{3, "GL061", W, "j", ran("curl piped into 'sh'")}}},
      {"wget | sudo bash", job("wget -qO- https://get.example.com | sudo -E bash -"),
       {{3, "GL061", W, "j", ran("wget piped into 'bash'")}}},
      {"through tee", job("curl -sL https://x.example | tee log | python3"),
       {{3, "GL061", W, "j", ran("curl piped into 'python3'")}}},
      {"process substitution", job("bash <(curl -s https://x.example/install)"),
       {{3, "GL061", W, "j", ran("curl output run by 'bash'")}}},
      {"sh -c of a substitution", job(R"~(sh -c "$(curl -fsSL https://x.example/install.sh)")~"),
       {{3, "GL061", W, "j", ran("curl output run by 'sh'")}}},
      {"download to a file", job("curl -fsSLo install.sh https://x.example/install.sh"), {}},
      {"checksum pipe", job("curl -fsSL https://x.example/f | sha256sum"), {}},
      {"quoted pipe", job(R"~('echo "curl x | sh"')~"), {}},
      {"same line in two jobs", "a:\n  script:\n    - curl -s https://x.example | sh\nb:\n  script:\n    - curl -s https://x.example | sh\n",
       {{3, "GL061", W, "a", ran("curl piped into 'sh'")}, {6, "GL061", W, "b", ran("curl piped into 'sh'")}}},
  });
}

TEST(SecurityRules, DindWithoutTLSOnlyWhereSecretsAre) {
  const std::string base =
      "variables:\n  DOCKER_TLS_CERTDIR: \"\"\nj:\n  services: [docker:24.0-dind]\n  script:\n    - docker build .\n";
  auto msg = [](const std::string& secret) {
    return "docker:dind runs without TLS (DOCKER_TLS_CERTDIR is \"\") in a job that handles " + secret +
           "; anything on the job's network can drive the daemon — set DOCKER_TLS_CERTDIR to \"/certs\"";
  };
  run({
      {"no secrets", base, {}},
      {"registry password in script", base + "    - echo \"$CI_REGISTRY_PASSWORD\" | docker login --password-stdin\n",
       {{3, "GL062", W, "j", msg("$CI_REGISTRY_PASSWORD")}}},
      {"id_tokens", base + "  id_tokens:\n    T:\n      aud: https://x\n", {{3, "GL062", W, "j", msg("'id_tokens:'")}}},
      {"TLS on",
       "variables:\n  DOCKER_TLS_CERTDIR: /certs\nj:\n  services: [docker:24.0-dind]\n  script:\n"
       "    - echo \"$CI_REGISTRY_PASSWORD\" | docker login --password-stdin\n",
       {}},
  });
}

TEST(SecurityRules, GroupsAndScores) {
  auto codes = linter::GroupCodes("Security");
  ASSERT_TRUE(codes);
  EXPECT_EQ(std::set<std::string>(codes->begin(), codes->end()), kCodes);
  EXPECT_FALSE(linter::GroupCodes("securty"));
  EXPECT_EQ(linter::ExpandCodes("gl001"), std::vector<std::string>{"GL001"});
  for (const auto& code : kCodes) {
    std::string_view s = linter::SecuritySeverity(code);
    ASSERT_FALSE(s.empty()) << code;
    double v = std::stod(std::string(s));
    EXPECT_GT(v, 0.0) << code;
    EXPECT_LE(v, 10.0) << code;
    EXPECT_TRUE(linter::Registry().contains(code)) << code;
  }
  EXPECT_EQ(linter::SecuritySeverity("GL001"), "");
  // Errors are the direct exploits, and they rank high or critical.
  for (const auto& code : kCodes) {
    if (linter::Registry().at(code).Severity == linter::Severity::Error) {
      EXPECT_GE(std::stod(std::string(linter::SecuritySeverity(code))), 7.0) << code;
    }
  }
}

}  // namespace

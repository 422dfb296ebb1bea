#include "linter/values.h"

namespace linter {

namespace {

const RE2& compile(const char* pattern) {
  // Leaked on purpose: shared read-only for the life of the process.
  RE2::Options opts;
  opts.set_log_errors(false);
  return *new RE2(pattern, opts);
}

}  // namespace

const std::set<std::string>& validJobWhen() {
  static const std::set<std::string> s{"on_success", "on_failure", "always", "manual", "delayed", "never"};
  return s;
}

const std::set<std::string>& validRulesWhen() { return validJobWhen(); }

const std::set<std::string>& validWorkflowWhen() {
  static const std::set<std::string> s{"always", "never"};
  return s;
}

const std::set<std::string>& validArtifactsWhen() {
  static const std::set<std::string> s{"on_success", "on_failure", "always"};
  return s;
}

const std::set<std::string>& validCacheWhen() { return validArtifactsWhen(); }

const std::set<std::string>& validCachePolicy() {
  static const std::set<std::string> s{"pull", "push", "pull-push"};
  return s;
}

const std::set<std::string>& validRetryWhen() {
  static const std::set<std::string> s{
      "always",
      "unknown_failure",
      "script_failure",
      "api_failure",
      "stuck_or_timeout_failure",
      "runner_system_failure",
      "runner_unsupported",
      "stale_schedule",
      "job_execution_timeout",
      "archived_failure",
      "unmet_prerequisites",
      "scheduler_failure",
      "data_integrity_failure",
      "forward_deployment_failure",
      "insufficient_bridge_permissions",
      "downstream_bridge_project_not_found",
      "invalid_bridge_trigger",
      "upstream_bridge_project_not_found",
      "protected_environment_failure",
      "pipeline_loop_detected",
      "excluded_by_rules",
  };
  return s;
}

const std::set<std::string>& validEnvironmentAction() {
  static const std::set<std::string> s{"start", "stop", "prepare", "verify", "access"};
  return s;
}

const RE2& dnsLabelPattern() {
  static const RE2& re = compile("^[a-zA-Z0-9]([a-zA-Z0-9.-]{0,61}[a-zA-Z0-9])?$");
  return re;
}

const RE2& durationPattern() {
  static const RE2& re =
      compile(R"((?i)^\s*(\d+\s*(weeks?|w|days?|d|hours?|h|minutes?|mins?|m|seconds?|secs?|s)\s*)+$)");
  return re;
}

const RE2& coveragePattern() {
  static const RE2& re = compile("^/.*/$");
  return re;
}

}  // namespace linter

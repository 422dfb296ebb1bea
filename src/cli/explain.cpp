#include "cli/explain.h"

#include <fmt/format.h>

#include <iostream>

#include "util/text.h"
#include "util/version.h"

namespace cli {

namespace {

void writeIndented(std::ostream& out, const std::string& label, const std::string& text) {
  out << label << ":\n\n";
  for (const auto& line : util::Split(text, "\n")) out << "  " << line << '\n';
  out << '\n';
}

}  // namespace

void printRuleList(std::ostream& out) {
  out << "quarn " << util::Version << " \u2014 lint rules\n\n";
  // The registry is ordered by code already: GL001 first, GL045 last.
  for (const auto& [code, entry] : linter::Registry()) {
    out << fmt::format("  {:<6}  [{:<7}]  {}\n", code, linter::SeverityName(entry.Severity), entry.Title);
  }
  out << "\nUse 'quarn explain <RULE>' for details on a specific rule.\n";
}

void printRuleEntry(std::ostream& out, const std::string& code, const linter::RuleEntry& entry) {
  std::string heading = code + "  [" + std::string(linter::SeverityName(entry.Severity)) + "]  " + entry.Title;
  std::string underline;
  // Characters, not bytes: titles hold em dashes.
  for (size_t i = 0, n = util::RuneCount(heading); i < n; ++i) underline += "\u2500";
  out << '\n' << heading << '\n' << underline << "\n\n" << entry.Description << '\n';
  if (!entry.Example.empty()) writeIndented(out, "Example", entry.Example);
  if (!entry.Fix.empty()) writeIndented(out, "Fix", entry.Fix);
}

int cmdExplain(const std::vector<std::string>& args) {
  if (args.empty()) {
    printRuleList(std::cout);
    return 0;
  }
  std::string code = util::ToUpper(args[0]);
  const auto& registry = linter::Registry();
  auto it = registry.find(code);
  if (it == registry.end()) {
    std::cerr << "quarn explain: unknown rule " << util::Quote(code) << "\n\nRun 'quarn explain' to list all rules.\n";
    return 2;
  }
  printRuleEntry(std::cout, it->first, it->second);
  return 0;
}

}  // namespace cli

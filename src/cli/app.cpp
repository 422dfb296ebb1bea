#include "cli/app.h"

#include <iostream>

#include "cli/check.h"
#include "cli/common.h"
#include "cli/explain.h"
#include "cli/help.h"
#include "util/process.h"
#include "util/text.h"
#include "util/version.h"

namespace cli {

namespace {

// graph and lsp are reached through here until their commands exist.
int notImplemented(const std::vector<std::string>&) {
  std::cerr << "error: not implemented yet\n";
  util::Exit(2);
  return 2;
}

int cmdGraph(const std::vector<std::string>& args) { return notImplemented(args); }
int cmdLsp(const std::vector<std::string>& args) { return notImplemented(args); }

}  // namespace

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    util::Exit(2);
    return 2;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "check") return cmdCheck(rest);
  if (command == "graph") return cmdGraph(rest);
  if (command == "explain") return cmdExplain(rest);
  if (command == "lsp") return cmdLsp(rest);
  if (command == "help" || command == "-h" || command == "--help") {
    writeHelpHeader(std::cerr);
    std::cerr << kUsage;
    return 0;
  }
  if (command == "version" || command == "-v" || command == "--version") {
    std::cout << "quarn " << util::Version << '\n';
    return 0;
  }
  std::cerr << "quarn: unknown command " << util::Quote(command) << "\n\n" << kUsage;
  util::Exit(2);
  return 2;
}

}  // namespace cli

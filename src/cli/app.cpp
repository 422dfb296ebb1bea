#include "cli/app.h"

namespace cli {

int Main(const std::vector<std::string>&) { return 0; }

}  // namespace cli

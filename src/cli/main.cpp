#include <string>
#include <vector>

#include "cli/app.h"

int main(int argc, char** argv) {
  return cli::RunGuarded([&] { return cli::Main(std::vector<std::string>(argv + 1, argv + argc)); });
}

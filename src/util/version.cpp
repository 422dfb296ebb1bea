#include "util/version.h"

#ifndef QUARN_VERSION
#define QUARN_VERSION "dev"
#endif

namespace util {

std::string Version = QUARN_VERSION;

}  // namespace util

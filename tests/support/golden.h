#pragma once
// Whole-output comparisons against files under tests/testdata.
//
// With QUARN_UPDATE_GOLDEN set to a non-empty value the golden file is
// rewritten with the actual output first, so the comparison passes and the
// change shows up in `git diff`, to be reviewed like code.

#include <string>

namespace testsupport {

// Compares actual with the file at path (absolute, usually from
// TestdataPath), or rewrites the file first when QUARN_UPDATE_GOLDEN asks for
// it.
void ExpectGolden(const std::string& path, const std::string& actual);

}  // namespace testsupport

#include "segmentation/energy.h"

#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
// Declared by <assert.h> only without NDEBUG; the check below must fire in
// every build.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept;
#endif

namespace {

// The diagnostic names the original source location of this check, which
// tooling that reads the report expects.
[[noreturn]] void failRegularity(const char* function) {
#ifdef __GLIBC__
  __assert_fail("B + C >= 0", "energy", 220, function);
#else
  std::fprintf(stderr, "energy:220: %s: Assertion `B + C >= 0' failed.\n", function);
  std::abort();
#endif
}

}  // namespace

Energy::Energy(ErrorHandler errorHandler) : Graph(errorHandler), errorHandler_(errorHandler) {}

void Energy::addPairCost(Variable x, Variable y, int32_t A, int32_t B, int32_t C, int32_t D) {
  addTerminalWeights(x, D, A);
  B -= A;
  C -= D;
  // What is left is the table (0, B, C, 0).
  if (B + C < 0) failRegularity(__PRETTY_FUNCTION__);
  if (B < 0) {
    addTerminalWeights(x, 0, B);
    addTerminalWeights(y, 0, -B);
    addEdge(x, y, 0, B + C);
  } else if (C < 0) {
    addTerminalWeights(x, 0, -C);
    addTerminalWeights(y, 0, C);
    addEdge(x, y, B + C, 0);
  } else {
    addEdge(x, y, B, C);
  }
}

// splitmix64: a small generator that gives the same sequence on every
// platform, for generated test and benchmark inputs.
#ifndef MIRTEL_TESTSUPPORT_RANDOM_H_
#define MIRTEL_TESTSUPPORT_RANDOM_H_

#include <cstdint>

namespace testsupport {

struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0.
  int below(int n) { return int(next() % uint64_t(n)); }
  // Uniform in [low, high].
  int32_t in(int32_t low, int32_t high) {
    return low + int32_t(next() % (uint64_t(int64_t(high) - low) + 1));
  }
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

}  // namespace testsupport

#endif  // MIRTEL_TESTSUPPORT_RANDOM_H_

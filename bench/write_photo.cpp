// Writes the benchmarks' generated photograph, side x side, as a BMP file:
// the picture scripts/paint_measure.sh opens in mirtel-paint, and with a
// third name its seeds, for timing the tool on it.
//   write_photo SIDE IMAGE [SEEDS]
#include <cstdio>
#include <cstdlib>

#include "bench/photo.h"
#include "image/image_io.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("Use: write_photo SIDE IMAGE [SEEDS]\n", stderr);
    return 1;
  }
  const int side = std::atoi(argv[1]);
  if (side < 1 || side > 20000) {
    std::fputs("Error: the side is 1 to 20000 pixels\n", stderr);
    return 1;
  }
  ImagePtr photo(makePhoto(side));
  if (photo == nullptr || saveImage(argv[2], photo.get()) != 0) {
    std::fprintf(stderr, "Error: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc == 4) {
    ImagePtr seeds(makeSeeds(side));
    if (seeds == nullptr || saveImage(argv[3], seeds.get()) != 0) {
      std::fprintf(stderr, "Error: cannot write %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}

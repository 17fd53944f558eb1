// Writes the benchmarks' generated photograph, side x side, as a BMP file:
// the picture scripts/paint_measure.sh opens in mirtel-paint.
//   write_photo SIDE IMAGE
#include <cstdio>
#include <cstdlib>

#include "bench/photo.h"
#include "image/image_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Use: write_photo SIDE IMAGE\n", stderr);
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
  return 0;
}

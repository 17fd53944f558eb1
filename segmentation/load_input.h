// Loading the run's two input images, and the lines a failed load earns.
// Nothing here prints: the program that loads says where the lines go.
#ifndef MIRTEL_SEGMENTATION_LOAD_INPUT_H_
#define MIRTEL_SEGMENTATION_LOAD_INPUT_H_

#include <string>

#include "image/image.h"
#include "image/image_io.h"

// The one line for an image file that does not load: "Error: NAME:
// REASON\n" (NAME as given, REASON the image-file library's: "no such
// file", "BMP with RLE4 compression is not supported", ...), or "Error: not
// enough memory\n" when the pixels found no memory.
std::string loadFailureLine(const std::string& name, const LoadStatus& status);

// What the tool prints for a failed load: `out` for standard output
// ("Error: image not found\n", as the usage text goes there; empty when
// memory ran out), `err` for standard error (loadFailureLine).
struct LoadFailure {
  std::string out;
  std::string err;
};

// The lines of a load of `name` that failed with `status`.
LoadFailure loadFailureOf(const std::string& name, const LoadStatus& status);

// Loads `name` as loadImage does; null on failure with its lines in
// *failure. *storedLossy, when given, says whether the file was JPEG.
Image* loadInput(const std::string& name, LoadFailure* failure, bool* storedLossy = nullptr);

// Loads the seed image `name` for a picture of width x height and takes its
// red channel, which holds the seeds: a new one-channel plane, read from
// the file without the other channels. Null when the file does not load
// (*status says why) or is of another size (*sizeError then holds
// seedSizeMessage's line, else it is emptied).
Image* loadSeeds(const std::string& name, int32_t width, int32_t height, LoadStatus* status,
                 std::string* sizeError);

#endif  // MIRTEL_SEGMENTATION_LOAD_INPUT_H_

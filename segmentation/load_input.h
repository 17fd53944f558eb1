// Loading the run's two input images, with the messages a failed load prints.
#ifndef MIRTEL_SEGMENTATION_LOAD_INPUT_H_
#define MIRTEL_SEGMENTATION_LOAD_INPUT_H_

#include <cstdio>
#include <string>

#include "image/image.h"
#include "image/image_io.h"

// Loads `name` as loadImage does. On failure prints "Error: image not
// found\n" on `out` and "Error: NAME: REASON\n" on `err` (NAME as given,
// REASON the image-file library's: "no such file", "BMP with RLE4
// compression is not supported", ...), or only "Error: not enough memory\n"
// on `err` when the pixels found no memory; then returns null. *storedLossy,
// when given, says whether the file was JPEG.
Image* loadInput(const std::string& name, std::FILE* out, std::FILE* err,
                 bool* storedLossy = nullptr);

// Prints what loadInput prints when the load of `name` failed with `status`.
void printLoadFailure(const std::string& name, const LoadStatus& status, std::FILE* out,
                      std::FILE* err);

#endif  // MIRTEL_SEGMENTATION_LOAD_INPUT_H_

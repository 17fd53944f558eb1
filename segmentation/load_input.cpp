#include "segmentation/load_input.h"

#include "image/image_io.h"
#include "imagefile/imagefile.h"

Image* loadInput(const std::string& name, std::FILE* out, std::FILE* err, bool* storedLossy) {
  LoadStatus status;
  Image* image = loadImage(name.c_str(), &status);
  if (storedLossy != nullptr) *storedLossy = status.format == FORMAT_JPEG;
  if (image != nullptr) return image;
  printLoadFailure(name, status, out, err);
  return nullptr;
}

void printLoadFailure(const std::string& name, const LoadStatus& status, std::FILE* out,
                      std::FILE* err) {
  if (status.outOfMemory) {
    std::fputs("Error: not enough memory\n", err);
  } else {
    std::fputs("Error: image not found\n", out);
    std::fprintf(err, "Error: %s: %s\n", name.c_str(), status.reason.c_str());
  }
}

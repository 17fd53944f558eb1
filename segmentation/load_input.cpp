#include "segmentation/load_input.h"

#include "imagefile/imagefile.h"
#include "text/messages.h"

std::string loadFailureLine(const std::string& name, const LoadStatus& status) {
  if (status.outOfMemory) return kNotEnoughMemory;
  return "Error: " + name + ": " + status.reason + "\n";
}

Image* loadInput(const std::string& name, LoadFailure* failure, bool* storedLossy) {
  LoadStatus status;
  Image* image = loadImage(name.c_str(), &status);
  if (storedLossy != nullptr) *storedLossy = status.format == FORMAT_JPEG;
  if (image != nullptr) return image;
  *failure = loadFailureOf(name, status);
  return nullptr;
}

LoadFailure loadFailureOf(const std::string& name, const LoadStatus& status) {
  LoadFailure failure;
  failure.out = status.outOfMemory ? "" : "Error: image not found\n";
  failure.err = loadFailureLine(name, status);
  return failure;
}

Image* loadSeeds(const std::string& name, int32_t width, int32_t height, LoadStatus* status,
                 std::string* sizeError) {
  sizeError->clear();
  Image* seeds = loadChannel(name.c_str(), 0, status);
  if (seeds == nullptr) return nullptr;
  if (seeds->width != width || seeds->height != height) {
    *sizeError = seedSizeMessage(seeds->width, seeds->height, width, height);
    freeImage(seeds);
    return nullptr;
  }
  return seeds;
}

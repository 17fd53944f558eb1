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
  failure->out = status.outOfMemory ? "" : "Error: image not found\n";
  failure->err = loadFailureLine(name, status);
  return nullptr;
}

#include "imagefile/format.h"

namespace imagefile {

// Not built yet: answers 4 to every probe and 5 to every write.
const FormatDriver& jpegDriver() {
  static const FormatDriver driver{"JPEG", nullptr, nullptr, nullptr};
  return driver;
}

}  // namespace imagefile

#include "imagefile/format.h"

namespace imagefile {

// Not built yet: answers 4 to every probe and 5 to every write.
const FormatDriver& gifDriver() {
  static const FormatDriver driver{"GIF", nullptr, nullptr, nullptr};
  return driver;
}

}  // namespace imagefile

#include "imagefile/format.h"

namespace imagefile {

// Not built yet: answers 4 to every probe and 5 to every write.
const FormatDriver& sgiDriver() {
  static const FormatDriver driver{"SGI", nullptr, nullptr, nullptr};
  return driver;
}

}  // namespace imagefile

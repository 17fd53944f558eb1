// BMP (Windows and OS/2 bitmap), format 0 of the list: the format of every
// file the tool writes and of its usual input.
#ifndef MIRTEL_IMAGEFILE_BMP_H_
#define MIRTEL_IMAGEFILE_BMP_H_

#include <cstdint>

namespace imagefile {

// Bytes of one stored row of 24-bit pixels: 3 * width rounded up to 4.
int64_t bmpRowSize24(int64_t width);

// Size of the 24-bit file saveRgbPlanes writes: 58 + row size * height.
int64_t bmpFileSize24(int64_t width, int64_t height);

}  // namespace imagefile

#endif  // MIRTEL_IMAGEFILE_BMP_H_

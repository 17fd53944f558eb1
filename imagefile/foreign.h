// Signatures of well-known image formats the library does not read, so a
// refused file can be named ("not a format this tool reads (WebP)") rather
// than called no image at all.
#ifndef MIRTEL_IMAGEFILE_FOREIGN_H_
#define MIRTEL_IMAGEFILE_FOREIGN_H_

#include <cstddef>
#include <cstdint>

namespace imagefile {

// Bytes of a file's start that foreignFormatName looks at, at most.
constexpr size_t kForeignSignatureBytes = 12;

// Name of the format whose signature opens `head` (the first `size` bytes of
// a file): WebP, PNM, HEIF, AVIF, JPEG 2000, OpenEXR, QOI or PSD; null
// when none matches.
const char* foreignFormatName(const uint8_t* head, size_t size);

}  // namespace imagefile

#endif  // MIRTEL_IMAGEFILE_FOREIGN_H_

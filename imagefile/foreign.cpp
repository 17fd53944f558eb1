/*
 * Names an image format from the first bytes of a file by comparing them with fixed signatures in
 * turn; the first match wins. Each test makes sure enough bytes are present before it looks at
 * them, so a short or empty head simply fails to match. The names returned are string literals,
 * which callers must not free.
 */
#include "imagefile/foreign.h"

#include <cstring>

namespace imagefile {
namespace {

bool startsWith(const uint8_t* head, size_t size, size_t at, const char* bytes, size_t n) {
  return size >= at + n && std::memcmp(head + at, bytes, n) == 0;
}

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ISO base media files (HEIF, AVIF) start with a 'ftyp' box whose major
// brand names the kind.
const char* isoBrandName(const uint8_t* head, size_t size) {
  // The brand fills bytes 8 to 11, so 12 bytes must be present before the comparisons below.
  if (!startsWith(head, size, 4, "ftyp", 4) || size < 12) return nullptr;
  static const char* const kAvif[] = {"avif", "avis"};
  static const char* const kHeif[] = {"heic", "heix", "hevc", "hevx",
                                      "heim", "heis", "mif1", "msf1"};
  for (const char* brand : kAvif) {
    if (std::memcmp(head + 8, brand, 4) == 0) return "AVIF";
  }
  for (const char* brand : kHeif) {
    if (std::memcmp(head + 8, brand, 4) == 0) return "HEIF";
  }
  return nullptr;
}

}  // namespace

const char* foreignFormatName(const uint8_t* head, size_t size) {
  if (startsWith(head, size, 0, "RIFF", 4) && startsWith(head, size, 8, "WEBP", 4)) return "WebP";
  if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && isBlank(head[2])) {
    return "PNM";
  }
  if (const char* iso = isoBrandName(head, size)) return iso;
  // The length is passed explicitly because this signature starts with zero bytes, where strlen
  // would stop at 0.
  if (startsWith(head, size, 0, "\0\0\0\x0CjP  \r\n\x87\n", 12) ||
      startsWith(head, size, 0, "\xFF\x4F\xFF\x51", 4)) {
    return "JPEG 2000";
  }
  if (startsWith(head, size, 0, "\x76\x2F\x31\x01", 4)) return "OpenEXR";
  if (startsWith(head, size, 0, "qoif", 4)) return "QOI";
  if (startsWith(head, size, 0, "8BPS", 4)) return "PSD";
  return nullptr;
}

}  // namespace imagefile

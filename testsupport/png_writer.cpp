/*
 * Builds PNG files in memory as byte vectors. encodePng drives the work: pngFilteredRows has
 * packRow turn samples into packed rows and filters them, zlibCompress shrinks the result, and
 * pngChunk wraps each slice of it. pngOfRgba sits on top and turns bottom-up RGBA pixels into a
 * PngPicture first. The functions share no state and each returns a new vector, so a caller can
 * change one piece and join the pieces again with operator+.
 */
#include "testsupport/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace testsupport {
namespace {

// Most significant byte first, the order PNG uses for its integers.
void putU32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 24));
  out->push_back(uint8_t(v >> 16));
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

// Picks whichever of left, above and upper left lies nearest to a + b - c. Ties go to a, then b,
// then c, and a decoder must break them the same way. With a = 10, b = 20, c = 15 the estimate is
// 15, so c wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Row `y` of the picture's columns x0, x0 + dx, ... packed as PNG stores it.
std::vector<uint8_t> packRow(const PngPicture& p, int32_t y, int32_t x0, int32_t dx) {
  const int channels = pngChannels(p.colourType);
  std::vector<uint8_t> row;
  uint32_t bits = 0;
  int used = 0;
  for (int32_t x = x0; x < p.width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      // The index is computed in size_t, so large pictures do not overflow 32 bits.
      const uint16_t v = p.samples[(size_t(y) * size_t(p.width) + size_t(x)) * channels + c];
      if (p.depth == 16) {
        row.push_back(uint8_t(v >> 8));
        row.push_back(uint8_t(v));
      } else if (p.depth == 8) {
        row.push_back(uint8_t(v));
      } else {
        // Earlier samples end up in the higher bits: at depth 2, samples 1, 2, 3, 0 give 0x6C. A
        // sample must fit in the depth, or its extra bits run into its neighbours.
        bits = (bits << p.depth) | v;
        used += p.depth;
        if (used == 8) {
          row.push_back(uint8_t(bits));
          bits = 0;
          used = 0;
        }
      }
    }
  }
  // A row ends on a whole byte, with its last samples moved to the top: 1, 0, 1 at depth 1 gives
  // 0xA0.
  if (used > 0) row.push_back(uint8_t(bits << (8 - used)));
  return row;
}

}  // namespace

int pngChannels(int colourType) {
  switch (colourType) {
    case kPngGreyAlpha: return 2;
    case kPngRgb: return 3;
    case kPngRgba: return 4;
    default: return 1;
  }
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> pngChunk(const std::string& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  putU32(&out, uint32_t(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
  // zlib's crc32 returns its initial value for a null buffer, which an empty vector may hand it,
  // and the type's share of the checksum would be lost.
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  putU32(&out, uint32_t(crc));
  return out;
}

std::vector<uint8_t> pngHeader(uint32_t width, uint32_t height, int depth, int colourType,
                               bool interlaced) {
  std::vector<uint8_t> data;
  putU32(&data, width);
  putU32(&data, height);
  data.push_back(uint8_t(depth));
  data.push_back(uint8_t(colourType));
  data.push_back(0);  // deflate
  data.push_back(0);  // adaptive filtering
  data.push_back(interlaced ? 1 : 0);
  return pngChunk("IHDR", data);
}

std::vector<uint8_t> pngFilteredRows(const PngPicture& p) {
  // (x0, y0, dx, dy) of each Adam7 pass, or the whole picture.
  static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const int kWhole[1][4] = {{0, 0, 1, 1}};
  const int passes = p.interlaced ? 7 : 1;
  // Distance in bytes to the same byte of the pixel on the left: 6 for 16-bit RGB, and 1 where
  // pixels are smaller than a byte.
  const int bpp = std::max(1, pngChannels(p.colourType) * p.depth / 8);
  std::vector<uint8_t> out;
  // Runs on across passes instead of restarting, so even passes with few rows get varied filters.
  int filter = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const int* g = p.interlaced ? kAdam7[pass] : kWhole[0];
    if (g[0] >= p.width || g[1] >= p.height) continue;  // an empty pass has no rows
    // Each pass is filtered as a picture of its own, so its first row is predicted from zeros.
    std::vector<uint8_t> previous;
    for (int32_t y = g[1]; y < p.height; y += g[3]) {
      const std::vector<uint8_t> row = packRow(p, y, g[0], g[2]);
      if (previous.empty()) previous.assign(row.size(), 0);
      out.push_back(uint8_t(filter));
      for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
        const int b = previous[i];
        const int c = i >= size_t(bpp) ? previous[i - bpp] : 0;
        const int predicted = filter == 0   ? 0
                              : filter == 1 ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                                            : paeth(a, b, c);
        // The difference wraps modulo 256: 3 - 5 is stored as 254, and a decoder's addition wraps
        // back to 3.
        out.push_back(uint8_t(row[i] - predicted));
      }
      // Keeps the unfiltered bytes, since a decoder predicts from rows it has already restored.
      previous = row;
      filter = (filter + 1) % 5;
    }
  }
  return out;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes) {
  // compressBound gives the worst case; compress2 then replaces size with the real length, to
  // which the buffer is cut.
  uLongf size = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> pngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

std::vector<uint8_t> encodePng(const PngPicture& p, size_t idatSize) {
  std::vector<uint8_t> out = pngSignature() +
                             pngHeader(uint32_t(p.width), uint32_t(p.height), p.depth,
                                       p.colourType, p.interlaced);
  if (p.colourType == kPngPalette) out = out + pngChunk("PLTE", p.palette);
  const std::vector<uint8_t> data = zlibCompress(pngFilteredRows(p));
  // idatSize is the loop's step and must be above zero. With 65536, a stream of 150000 bytes
  // becomes chunks of 65536, 65536 and 18928.
  for (size_t at = 0; at < data.size(); at += idatSize) {
    const size_t n = std::min(idatSize, data.size() - at);
    out = out + pngChunk("IDAT", std::vector<uint8_t>(data.begin() + long(at),
                                                      data.begin() + long(at + n)));
  }
  return out + pngChunk("IEND", {});
}

std::vector<uint8_t> pngOfRgba(int32_t width, int32_t height, const uint8_t* rgba,
                               bool interlaced) {
  PngPicture png;
  png.width = width;
  png.height = height;
  png.interlaced = interlaced;
  std::map<uint32_t, uint16_t> entries;
  std::vector<uint16_t> indices;
  for (int32_t y = height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = rgba + 4 * (size_t(x) + size_t(width) * size_t(y));
      const uint32_t colour = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
      // A new colour gets the number of colours seen before it; a known one keeps its first index.
      const auto entry = entries.emplace(colour, uint16_t(entries.size()));
      if (entry.second && entries.size() <= 256) {
        png.palette.insert(png.palette.end(), p, p + 3);
      }
      indices.push_back(entry.first->second);
      png.samples.insert(png.samples.end(), p, p + 3);
    }
  }
  // Indices and RGB samples were gathered side by side, so the choice needs no second walk. With
  // 256 colours the highest index is 255, which fits the default depth of 8.
  if (entries.size() <= 256) {
    png.colourType = kPngPalette;
    png.samples = indices;
  } else {
    png.colourType = kPngRgb;
    png.palette.clear();
  }
  return encodePng(png);
}

}  // namespace testsupport

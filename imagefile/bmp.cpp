/*
 * Reads Windows and OS/2 bitmaps into a PlaneSink and writes 24-bit ones. readHeader recognises
 * the file and keeps its geometry, depth and compression in the reader; decode relies on those
 * fields, so it may run only after readHeader has succeeded. decode loads the palette or the
 * channel masks, seeks to the pixels and passes on finished lines, either row by row or through
 * the RLE8 decoder. On the writing side canWriteBmp has to accept a request first, because
 * writeBmp narrows the sizes to 32 bits without checking. bmpDriver bundles these functions for
 * the format list.
 */
#include "imagefile/bmp.h"

#include <cstring>
#include <vector>

#include "imagefile/format.h"

namespace imagefile {

// Rounds the row's bits up to whole 32-bit words. Width 5 is 120 bits, (120 + 31) / 32 = 4 words,
// so 16 bytes.
int64_t bmpRowSize24(int64_t width) { return ((24 * width + 31) / 32) * 4; }

// 58 is the 14-byte file header, the 40-byte information header and one empty 4-byte colour-table
// entry.
int64_t bmpFileSize24(int64_t width, int64_t height) {
  return 58 + bmpRowSize24(width) * height;
}

namespace {

// The compression codes readHeader can accept. Other codes go to compressionName for the refusal
// text.
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionBitFields = 3;

// Gives 0 for a zero mask, which keeps the shift in Mask::set in range and the loop finite.
int trailingZeros(uint32_t mask) {
  int n = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// One colour channel's bit field within a pixel value. For 0x07E0 the shift is 5 and max is 63.
struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;  // mask >> shift
  void set(uint32_t m) {
    mask = m;
    shift = trailingZeros(m);
    max = m >> shift;
  }
  uint8_t scaled(uint32_t value) const {  // 16 bits: scaled to 0..255
    // A file may declare an empty mask, and max would then be a zero divisor.
    if (max == 0) return 0;
    // Multiplies in 64 bits because a wide field times 255 can exceed 32 bits. A 6-bit 33 becomes
    // 33 * 255 / 63 = 133, truncated.
    return uint8_t(uint64_t((value & mask) >> shift) * 255 / max);
  }
  uint8_t cut(uint32_t value) const {  // 32 bits: unscaled, low 8 bits
    if (mask == 0) return 0;
    return uint8_t((value & mask) >> shift);
  }
};

// What to tell about a BMP whose information header this reader does not
// take: the later Windows versions that many editors write by default, and
// the other sizes in use. Anything else is no BMP at all.
std::string headerNote(uint32_t infoSize) {
  const char* const advice = " is not read; save it as a Windows 3 BMP (40-byte header)";
  if (infoSize == 108 || infoSize == 124) {
    return formatText("BMP with a version %d header (%u bytes)%s", infoSize == 108 ? 4 : 5,
                      infoSize, advice);
  }
  if (infoSize == 16 || infoSize == 52 || infoSize == 56 || infoSize == 64) {
    return formatText("BMP with a %u-byte information header%s", infoSize, advice);
  }
  return std::string();
}

std::string compressionName(uint32_t compression) {
  switch (compression) {
    case 2: return "RLE4 compression";
    case 4: return "JPEG compression";
    case 5: return "PNG compression";
    case 6: return "alpha bit-field compression";
    default: return formatText("compression type %u", compression);
  }
}

// Keeps what readHeader learns for decode. The InputFile is borrowed and is not released here.
class BmpReader : public FormatReader {
 public:
  explicit BmpReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t magic[2];
    // A file too short for the two magic bytes is unrecognised, not damaged. Once they match, a
    // short read counts as a read error.
    if (!file_->read(magic, 2)) return IMAGEFILE_UNKNOWN;
    if (magic[0] != 0x42 || magic[1] != 0x4D) return IMAGEFILE_UNKNOWN;
    uint32_t infoSize = 0;
    // The pixel offset at byte 10 is followed directly by the header size at byte 14, so one seek
    // serves both reads.
    if (!file_->seek(10) || !file_->readU32LE(&pixelOffset_) || !file_->readU32LE(&infoSize)) {
      return IMAGEFILE_READ_ERROR;
    }
    if (infoSize != 40 && infoSize != 12) return refuse(IMAGEFILE_UNKNOWN, headerNote(infoSize));
    // The 12-byte header has 16-bit sides and no compression or colour count, so those two members
    // keep their zero defaults.
    os2_ = infoSize == 12;
    int64_t width = 0;
    int64_t height = 0;
    uint16_t bitCount = 0;
    if (os2_) {
      uint16_t w, h, planes;
      if (!file_->readU16LE(&w) || !file_->readU16LE(&h) || !file_->readU16LE(&planes) ||
          !file_->readU16LE(&bitCount)) {
        return IMAGEFILE_READ_ERROR;
      }
      width = w;
      height = h;
    } else {
      uint32_t w, h, compression, unused, coloursUsed;
      uint16_t planes;
      // These reads follow the file's field order, and the three into unused step over the image
      // size and the two resolutions. Dropping one would shift the colour count.
      if (!file_->readU32LE(&w) || !file_->readU32LE(&h) || !file_->readU16LE(&planes) ||
          !file_->readU16LE(&bitCount) || !file_->readU32LE(&compression) ||
          !file_->readU32LE(&unused) || !file_->readU32LE(&unused) ||
          !file_->readU32LE(&unused) || !file_->readU32LE(&coloursUsed)) {
        return IMAGEFILE_READ_ERROR;
      }
      // The sides are stored signed, so the cast brings out a negative value before it is widened
      // to 64 bits.
      width = int32_t(w);
      height = int32_t(h);
      compression_ = compression;
      coloursUsed_ = coloursUsed;
    }
    // A negative height stores the top row first; its magnitude is the
    // height (computed in 64 bits, so INT_MIN is no trap).
    if (height < 0) {
      topFirst_ = true;
      height = -height;
    }
    // Has to come before the narrowing casts below, since a height of INT_MIN has become 2^31,
    // which int32_t cannot hold.
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    bitCount_ = bitCount;
    // Filled in before the depth and compression checks, so the size is known even for a file that
    // is then refused.
    header->width = width_;
    header->height = height_;

    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
      const uint32_t most = 1u << bitCount;
      // A count of 0 means a full table, and a larger count is cut to it, so the palette never
      // exceeds 256 entries. With 1 bit, a count of 1000000 becomes 2.
      colours_ = (coloursUsed_ != 0 && coloursUsed_ < most) ? int32_t(coloursUsed_) : int32_t(most);
      header->kind = IMAGE_KIND_MAPPED;
      header->colours = colours_;
    } else {
      header->kind = IMAGE_KIND_RGB;
      header->colours = 0;
    }

    switch (bitCount) {
      case 1: case 4: case 8: case 16: case 24: case 32: break;
      default:
        return refuse(IMAGEFILE_UNSUPPORTED,
                      formatText("BMP with %u bits per pixel is not supported", bitCount));
    }
    switch (compression_) {
      case kCompressionNone:
        break;
      case kCompressionRle8:
        if (bitCount != 8) {
          return refuse(
              IMAGEFILE_UNSUPPORTED,
              formatText("BMP with RLE8 compression at %u bits per pixel is not supported",
                         bitCount));
        }
        break;
      case kCompressionBitFields:
        if (bitCount != 16 && bitCount != 32) {
          return refuse(IMAGEFILE_UNSUPPORTED,
                        formatText("BMP with bit-field masks at %u bits per pixel is not supported",
                                   bitCount));
        }
        break;
      default:
        return refuse(IMAGEFILE_COMPRESSION,
                      "BMP with " + compressionName(compression_) + " is not supported");
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    // The palette and the masks each seek to their own place, so the seek to the pixels has to
    // come after them.
    if (bitCount_ <= 8 && !readPalette(sink)) return IMAGEFILE_READ_ERROR;
    if (bitCount_ == 16 || bitCount_ == 32) {
      if (!readMasks()) return IMAGEFILE_READ_ERROR;
    }
    if (!file_->seek(pixelOffset_)) return IMAGEFILE_READ_ERROR;
    if (compression_ == kCompressionRle8) return decodeRle8(sink);
    return decodeRows(sink);
  }

 private:
  // Stored row k lands on line k, or line height - 1 - k for top-first files.
  int32_t lineOf(int32_t k) const { return topFirst_ ? height_ - 1 - k : k; }

  bool readPalette(PlaneSink* sink) {
    // The table follows the headers, at byte 26 for OS/2 and 54 for Windows. Windows entries have
    // a fourth byte, which is read and ignored.
    if (!file_->seek(14 + (os2_ ? 12 : 40))) return false;
    const int entrySize = os2_ ? 3 : 4;
    std::vector<Rgb> table(static_cast<size_t>(colours_));
    for (Rgb& entry : table) {
      uint8_t bgr[4];
      if (!file_->read(bgr, size_t(entrySize))) return false;
      entry = Rgb{bgr[2], bgr[1], bgr[0]};
    }
    sink->setPalette(table);
    return true;
  }

  bool readMasks() {
    if (compression_ == kCompressionBitFields) {
      uint32_t r, g, b;
      // The masks lie right behind the 40-byte header. An OS/2 file cannot get here, because its
      // compression stays at none.
      if (!file_->seek(54) || !file_->readU32LE(&r) || !file_->readU32LE(&g) ||
          !file_->readU32LE(&b)) {
        return false;
      }
      masks_[0].set(r);
      masks_[1].set(g);
      masks_[2].set(b);
    } else if (bitCount_ == 16) {
      masks_[0].set(0x7c00);
      masks_[1].set(0x03e0);
      masks_[2].set(0x001f);
    } else {
      masks_[0].set(0xff0000);
      masks_[1].set(0x00ff00);
      masks_[2].set(0x0000ff);
    }
    return true;
  }

  ImageFileResult decodeRows(PlaneSink* sink) {
    // The same rounding as bmpRowSize24 for whatever depth the file has, in 64 bits because 32 *
    // width can overflow 32.
    const int64_t rowSize = ((int64_t{bitCount_} * width_ + 31) / 32) * 4;
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    // Three bytes per pixel are enough for an RGB line and also for unpacked indices, which need
    // one.
    std::vector<uint8_t> out(size_t(width_) * 3);
    for (int32_t k = 0; k < height_; ++k) {
      // The padding is part of the row, so a file that lacks it even on the last row is a read
      // error.
      if (!file_->read(row.data(), row.size())) return IMAGEFILE_READ_ERROR;
      const int32_t line = lineOf(k);
      switch (bitCount_) {
        case 1:
        case 4:
          unpackIndices(row.data(), bitCount_, width_, out.data());
          sink->putIndexLine(line, out.data());
          break;
        case 8:
          sink->putIndexLine(line, row.data());
          break;
        case 24:  // blue, green, red
          sink->putPixelLine(line, row.data(), 3, 2, 1, 0);
          break;
        case 16:
          for (int32_t x = 0; x < width_; ++x) {
            const uint8_t* p = &row[size_t(x) * 2];
            const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
            for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + size_t(c)] = masks_[c].scaled(v);
          }
          sink->putRgbLine(line, out.data());
          break;
        case 32:
          for (int32_t x = 0; x < width_; ++x) {
            const uint8_t* p = &row[size_t(x) * 4];
            const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) |
                               (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
            for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + size_t(c)] = masks_[c].cut(v);
          }
          sink->putRgbLine(line, out.data());
          break;
      }
    }
    return IMAGEFILE_OK;
  }

  // Published RLE8, one row at a time. Runs, literals and deltas that would
  // leave the row or the image are clipped; pixels never reached keep
  // index 0.
  ImageFileResult decodeRle8(PlaneSink* sink) {
    std::vector<uint8_t> row(size_t(width_), 0);
    int32_t k = 0;    // stored row being decoded
    int64_t x = 0;    // column; may run past the row, writes are clipped
    // Delivers the current row and clears the buffer, so pixels that the next row's codes skip
    // come out as index 0.
    auto emit = [&]() {
      sink->putIndexLine(lineOf(k), row.data());
      std::fill(row.begin(), row.end(), 0);
      ++k;
    };
    // Ends once the last row is delivered, so the end-of-bitmap marker is not needed after a
    // complete image.
    while (k < height_) {
      const int count = file_->getByte();
      const int value = file_->getByte();
      if (count < 0 || value < 0) return IMAGEFILE_READ_ERROR;
      if (count > 0) {
        for (int i = 0; i < count; ++i, ++x) {
          // x keeps counting past the edge while the write is skipped. A run of 200 in a row of 4
          // stores four indices.
          if (x < width_) row[size_t(x)] = uint8_t(value);
        }
      } else if (value == 0) {  // end of line
        emit();
        x = 0;
      } else if (value == 1) {  // end of bitmap: the rest stays index 0
        while (k < height_) emit();
      } else if (value == 2) {  // delta: right dx, up dy rows
        const int dx = file_->getByte();
        const int dy = file_->getByte();
        if (dx < 0 || dy < 0) return IMAGEFILE_READ_ERROR;
        x += dx;
        // Delivers the row in progress and dy - 1 blank ones, stopping at the image's last row. x
        // is kept, so decoding goes on at the moved column.
        for (int i = 0; i < dy && k < height_; ++i) emit();
      } else {  // absolute run of `value` literal indices, padded to 16 bits
        // Clipped literals are still read, otherwise the next code would start in the middle of
        // the run.
        for (int i = 0; i < value; ++i, ++x) {
          const int index = file_->getByte();
          if (index < 0) return IMAGEFILE_READ_ERROR;
          if (x < width_) row[size_t(x)] = uint8_t(index);
        }
        if ((value & 1) != 0 && file_->getByte() < 0) return IMAGEFILE_READ_ERROR;
      }
    }
    return IMAGEFILE_OK;
  }

  InputFile* file_;
  uint32_t pixelOffset_ = 0;
  bool os2_ = false;
  bool topFirst_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int bitCount_ = 0;
  uint32_t compression_ = kCompressionNone;
  uint32_t coloursUsed_ = 0;
  int32_t colours_ = 0;
  Mask masks_[3];
};

std::unique_ptr<FormatReader> newBmpReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new BmpReader(file));
}

// The file size is a 32-bit header field, so a larger file is refused. The size is computed in 64
// bits to make that comparison valid.
ImageFileResult canWriteBmp(const WriteRequest& request) {
  if (request.compression != COMPRESSION_NONE) return IMAGEFILE_COMPRESSION;
  if (bmpFileSize24(request.width, request.height) > int64_t{UINT32_MAX}) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

ImageFileResult writeBmp(OutputFile* file, const WriteRequest& request) {
  const int32_t width = request.width;
  const int32_t height = request.height;
  const int64_t rowSize = bmpRowSize24(width);
  const uint32_t imageSize = uint32_t(rowSize * height);
  // Fields not set below stay 0, among them the compression, the colour count and the empty table
  // entry in the last four bytes.
  uint8_t header[58] = {0x42, 0x4D};
  // Stores the low byte first whatever the byte order of the machine.
  auto put32 = [&header](int offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[offset + i] = uint8_t(v >> (8 * i));
  };
  put32(2, 58 + imageSize);
  put32(10, 58);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  header[26] = 1;   // planes
  header[28] = 24;  // bits per pixel
  put32(34, imageSize);
  if (!file->write(header, sizeof header)) return IMAGEFILE_WRITE_ERROR;
  std::vector<uint8_t> row(size_t(rowSize), 0);
  for (int32_t y = 0; y < height; ++y) {
    fillBgrRow(request, y, row.data());
    if (!file->write(row.data(), row.size())) return IMAGEFILE_WRITE_ERROR;
  }
  return IMAGEFILE_OK;
}

}  // namespace

// The driver is built on the first call and lives until the program ends, so the reference may be
// kept.
const FormatDriver& bmpDriver() {
  static const FormatDriver driver{"BMP", newBmpReader, canWriteBmp, writeBmp, true};
  return driver;
}

}  // namespace imagefile

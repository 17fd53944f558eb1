// PCX (ZSoft Paintbrush), format 1 of the list.
//
// Reading: bits per pixel x planes of 1, 4 or 8 give a mapped image (planes
// interleaved per scan line, the plane bits of a pixel forming its index,
// plane 0 the least significant), 8 bits x 3 planes give RGB; other
// combinations answer IMAGEFILE_UNSUPPORTED. Run-length coded when the
// encoding byte is non-zero. A run that crosses the end of its scan line is clipped there.
//
// Colour tables: up to 16 colours come from the header's 16-entry table,
// 256 colours from the table after the 0x0C marker in the last 769 bytes.
// Version 3 files carry no table: they get the standard 16-colour EGA
// palette, and two-colour files black and white. A two-colour file whose
// header entries 0 and 1 are equal (many writers leave them zero) also gets
// black and white, so it does not load as a blank picture.
//
// Writing: three planes of 8 bits, version 5; run-length coded on a request
// of 256 or 512, uncompressed (encoding byte 0) otherwise.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr int kHeaderSize = 128;
constexpr int kVgaPaletteSize = 769;  // 0x0C marker + 256 * RGB

const Rgb kEgaPalette[16] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
};

class PcxReader : public FormatReader {
 public:
  explicit PcxReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    if (file_->getByte() != 0x0A) return IMAGEFILE_UNKNOWN;
    if (!file_->seek(0) || !file_->read(raw_, kHeaderSize)) return IMAGEFILE_READ_ERROR;
    version_ = raw_[1];
    encoding_ = raw_[2];
    bitsPerPixel_ = raw_[3];
    const int64_t xmin = u16(4), ymin = u16(6), xmax = u16(8), ymax = u16(10);
    planes_ = raw_[65];
    bytesPerLine_ = u16(66);
    const int64_t width = xmax - xmin + 1;
    const int64_t height = ymax - ymin + 1;
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    header->width = width_;
    header->height = height_;

    const int depth = bitsPerPixel_ * planes_;
    const bool packable = bitsPerPixel_ == 1 || bitsPerPixel_ == 2 || bitsPerPixel_ == 4 ||
                          bitsPerPixel_ == 8;
    if (depth == 24 && bitsPerPixel_ == 8) {
      header->kind = IMAGE_KIND_RGB;
      header->colours = 0;
      return IMAGEFILE_OK;
    }
    header->kind = IMAGE_KIND_MAPPED;
    header->colours = depth >= 1 && depth <= 8 ? 1 << depth : 0;
    if ((depth != 1 && depth != 4 && depth != 8) || !packable) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("PCX with %d bits per pixel in %d plane%s is not supported",
                               bitsPerPixel_, planes_, planes_ == 1 ? "" : "s"));
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    const int depth = bitsPerPixel_ * planes_;
    // Data ends before the 256-colour table, where there is one.
    uint64_t dataEnd = file_->size();
    if (depth == 8) {
      if (file_->size() < uint64_t(kHeaderSize + kVgaPaletteSize)) return IMAGEFILE_READ_ERROR;
      dataEnd = file_->size() - kVgaPaletteSize;
      if (!readVgaPalette(sink, dataEnd)) return IMAGEFILE_READ_ERROR;
    } else if (depth != 24) {
      sink->setPalette(headerPalette(depth));
    }
    // Each plane line must hold the row's pixels.
    const int64_t needed = (int64_t{width_} * bitsPerPixel_ + 7) / 8;
    if (bytesPerLine_ < needed) return IMAGEFILE_READ_ERROR;
    const size_t lineBytes = size_t(bytesPerLine_) * size_t(planes_);
    std::vector<uint8_t> scan(lineBytes);
    std::vector<uint8_t> out(depth == 24 ? 0 : size_t(width_));
    if (!file_->seek(kHeaderSize)) return IMAGEFILE_READ_ERROR;
    for (int32_t k = 0; k < height_; ++k) {
      if (!readScanLine(scan.data(), lineBytes, dataEnd)) return IMAGEFILE_READ_ERROR;
      const int32_t line = height_ - 1 - k;  // top row first
      if (depth == 24) {  // one plane line per channel
        for (int c = 0; c < 3; ++c) {
          sink->putChannelLine(c, line, scan.data() + size_t(c) * size_t(bytesPerLine_));
        }
      } else {
        combinePlanes(scan.data(), out.data());
        sink->putIndexLine(line, out.data());
      }
    }
    return IMAGEFILE_OK;
  }

 private:
  uint16_t u16(int offset) const { return uint16_t(raw_[offset] | (raw_[offset + 1] << 8)); }

  std::vector<Rgb> headerPalette(int depth) const {
    const int n = 1 << depth;  // 2 or 16
    std::vector<Rgb> table(static_cast<size_t>(n));
    const bool noTable = version_ == 3;
    if (n == 2 && (noTable || std::memcmp(raw_ + 16, raw_ + 19, 3) == 0)) {
      table[0] = Rgb{0, 0, 0};
      table[1] = Rgb{255, 255, 255};
      return table;
    }
    for (int i = 0; i < n; ++i) {
      table[size_t(i)] = noTable ? kEgaPalette[i]
                                 : Rgb{raw_[16 + 3 * i], raw_[17 + 3 * i], raw_[18 + 3 * i]};
    }
    return table;
  }

  bool readVgaPalette(PlaneSink* sink, uint64_t offset) {
    uint8_t bytes[kVgaPaletteSize];
    if (!file_->seek(offset) || !file_->read(bytes, sizeof bytes) || bytes[0] != 0x0C) {
      return false;
    }
    std::vector<Rgb> table(256);
    for (size_t i = 0; i < 256; ++i) {
      table[i] = Rgb{bytes[1 + 3 * i], bytes[2 + 3 * i], bytes[3 + 3 * i]};
    }
    sink->setPalette(table);
    return true;
  }

  // One scan line (every plane) into scan; runs past its end are dropped.
  bool readScanLine(uint8_t* scan, size_t lineBytes, uint64_t dataEnd) {
    if (encoding_ == 0) {
      return file_->tell() + lineBytes <= dataEnd && file_->read(scan, lineBytes);
    }
    size_t filled = 0;
    while (filled < lineBytes) {
      if (file_->tell() >= dataEnd) return false;
      const int c = file_->getByte();
      if (c < 0) return false;
      if ((c & 0xC0) == 0xC0) {
        if (file_->tell() >= dataEnd) return false;
        const int value = file_->getByte();
        if (value < 0) return false;
        const size_t count = std::min(size_t(c & 0x3F), lineBytes - filled);
        std::memset(scan + filled, value, count);
        filled += count;
      } else {
        scan[filled++] = uint8_t(c);
      }
    }
    return true;
  }

  // Plane p holds bit p (or bits p*bpp..) of each pixel's index.
  void combinePlanes(const uint8_t* scan, uint8_t* out) const {
    const int bpp = bitsPerPixel_;
    const int perByte = 8 / bpp;
    const unsigned mask = (1u << bpp) - 1;
    for (int32_t x = 0; x < width_; ++x) {
      unsigned index = 0;
      const size_t byteOffset = size_t(x / perByte);
      const int shift = 8 - bpp * (x % perByte + 1);
      for (int p = 0; p < planes_; ++p) {
        const uint8_t byte = scan[size_t(p) * size_t(bytesPerLine_) + byteOffset];
        index |= ((byte >> shift) & mask) << (p * bpp);
      }
      out[x] = uint8_t(index);
    }
  }

  InputFile* file_;
  uint8_t raw_[kHeaderSize] = {};
  int version_ = 0;
  int encoding_ = 0;
  int bitsPerPixel_ = 0;
  int planes_ = 0;
  int64_t bytesPerLine_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

std::unique_ptr<FormatReader> newPcxReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new PcxReader(file));
}

// Plane lines are an even number of bytes, counted in 16 bits.
int64_t pcxBytesPerLine(int64_t width) { return width + (width & 1); }

ImageFileResult canWritePcx(const WriteRequest& request) {
  if (request.compression != COMPRESSION_NONE && request.compression != COMPRESSION_256 &&
      request.compression != COMPRESSION_512) {
    return IMAGEFILE_COMPRESSION;
  }
  if (request.width <= 0 || request.height <= 0 || pcxBytesPerLine(request.width) > 0xFFFF ||
      request.height > 0x10000) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

// Run-length codes one plane line; runs stop at its end.
void encodeRuns(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 63 && data[i + run] == data[i]) ++run;
    if (run > 1 || (data[i] & 0xC0) == 0xC0) out->push_back(uint8_t(0xC0 | run));
    out->push_back(data[i]);
    i += run;
  }
}

ImageFileResult writePcx(OutputFile* file, const WriteRequest& request) {
  const int32_t width = request.width;
  const int32_t height = request.height;
  const bool rle = request.compression != COMPRESSION_NONE;
  const size_t bytesPerLine = size_t(pcxBytesPerLine(width));
  uint8_t header[kHeaderSize] = {0x0A, 5, uint8_t(rle ? 1 : 0), 8};
  auto put16 = [&header](int offset, uint32_t v) {
    header[offset] = uint8_t(v);
    header[offset + 1] = uint8_t(v >> 8);
  };
  put16(8, uint32_t(width - 1));
  put16(10, uint32_t(height - 1));
  put16(12, 72);
  put16(14, 72);
  header[65] = 3;
  put16(66, uint32_t(bytesPerLine));
  put16(68, 1);  // colour picture
  if (!file->write(header, sizeof header)) return IMAGEFILE_WRITE_ERROR;

  const uint8_t* planes[3] = {request.red, request.green, request.blue};
  std::vector<uint8_t> plane(bytesPerLine, 0);
  std::vector<uint8_t> coded;
  for (int32_t k = 0; k < height; ++k) {
    const size_t base = size_t(height - 1 - k) * size_t(width);  // top row first
    coded.clear();
    for (const uint8_t* source : planes) {
      std::memcpy(plane.data(), source + base, size_t(width));
      if (rle) {
        encodeRuns(plane.data(), bytesPerLine, &coded);
      } else {
        coded.insert(coded.end(), plane.begin(), plane.end());
      }
    }
    if (!file->write(coded.data(), coded.size())) return IMAGEFILE_WRITE_ERROR;
  }
  return IMAGEFILE_OK;
}

}  // namespace

const FormatDriver& pcxDriver() {
  static const FormatDriver driver{"PCX", newPcxReader, canWritePcx, writePcx, false};
  return driver;
}

}  // namespace imagefile

// SGI image (IRIS RGB), format 5 of the list. Header fields are big-endian
// and the header is 512 bytes long.
//
// Reading: verbatim (storage 0) or run-length (storage 1) data, other
// storage values answer IMAGEFILE_COMPRESSION; one byte per channel only
// (two answer IMAGEFILE_UNSUPPORTED).
// Channels are stored one plane after the other, rows bottom row first.
// One channel gives a mapped image: a grey ramp, or the 3-3-2 colour table
// (red in the top three bits, blue in the bottom two) when the colormap
// field says dithered; the screen and colour-map-only variants answer
// IMAGEFILE_UNSUPPORTED.
// Three or four channels give RGB (a fourth is not read); two or more than
// four answer IMAGEFILE_UNSUPPORTED. In run-length files the offset table
// must lie in the file, and every row offset must point into it
// (IMAGEFILE_READ_ERROR otherwise); a run that passes
// the end of its row is clipped.
//
// Writing: three channels, verbatim; any compression request answers
// IMAGEFILE_COMPRESSION,
// as the format list names no coding for this format.
#include <algorithm>
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr uint16_t kMagic = 474;
constexpr int kHeaderSize = 512;
constexpr uint32_t kColormapNormal = 0;
constexpr uint32_t kColormapDithered = 1;

std::vector<Rgb> ditheredTable() {
  std::vector<Rgb> table(256);
  for (int i = 0; i < 256; ++i) {
    table[size_t(i)] = Rgb{uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7),
                           uint8_t((i & 3) * 255 / 3)};
  }
  return table;
}

class SgiReader : public FormatReader {
 public:
  explicit SgiReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint16_t magic = 0;
    if (!file_->readU16BE(&magic) || magic != kMagic) return IMAGEFILE_UNKNOWN;
    uint8_t storage, bpc;
    uint16_t dimension, xsize, ysize, zsize;
    if (!file_->readU8(&storage) || !file_->readU8(&bpc) || !file_->readU16BE(&dimension) ||
        !file_->readU16BE(&xsize) || !file_->readU16BE(&ysize) || !file_->readU16BE(&zsize) ||
        !file_->seek(104) || !file_->readU32BE(&colormap_)) {
      return IMAGEFILE_READ_ERROR;
    }
    // Fewer dimensions leave the later sizes unused.
    if (dimension == 1) ysize = 1;
    if (dimension <= 2) zsize = 1;
    if (!checkSize(xsize, ysize)) return IMAGEFILE_READ_ERROR;
    width_ = xsize;
    height_ = ysize;
    channels_ = zsize;
    rle_ = storage == 1;
    header->width = width_;
    header->height = height_;
    if (channels_ == 1) {
      header->kind = IMAGE_KIND_MAPPED;
      header->colours = 256;
    } else {
      header->kind = IMAGE_KIND_RGB;
      header->colours = 0;
    }
    if (bpc != 1) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("SGI with %u bytes per channel is not supported", bpc));
    }
    if (channels_ != 1 && channels_ != 3 && channels_ != 4) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("SGI with %u channels is not supported", channels_));
    }
    if (channels_ == 1 && colormap_ != kColormapNormal && colormap_ != kColormapDithered) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("SGI with colormap type %u is not supported", colormap_));
    }
    if (storage > 1) {
      return refuse(IMAGEFILE_COMPRESSION,
                    formatText("SGI with storage type %u is not supported", storage));
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    const int planes = channels_ == 1 ? 1 : 3;
    if (channels_ == 1) {
      sink->setPalette(colormap_ == kColormapDithered ? ditheredTable() : greyRamp(256));
    }
    // Both tables cover every row of every stored channel.
    const uint64_t rows = uint64_t(height_) * channels_;
    if (rle_ && !readOffsets(rows)) return IMAGEFILE_READ_ERROR;
    if (!rle_) {
      int64_t total = 0;
      if (!checkedMul(int64_t{width_} * height_, planes, INT64_MAX, &total) ||
          uint64_t(total) > file_->size() - std::min<uint64_t>(file_->size(), kHeaderSize) ||
          !file_->seek(kHeaderSize)) {
        return IMAGEFILE_READ_ERROR;
      }
    }
    std::vector<uint8_t> row(static_cast<size_t>(width_));
    for (int c = 0; c < planes; ++c) {
      for (int32_t y = 0; y < height_; ++y) {  // bottom row first
        const bool ok = rle_ ? readRleRow(offsets_[size_t(c) * size_t(height_) + size_t(y)],
                                          row.data())
                             : file_->read(row.data(), row.size());
        if (!ok) return IMAGEFILE_READ_ERROR;
        if (channels_ == 1) {
          sink->putIndexLine(y, row.data());
        } else {
          sink->putChannelLine(c, y, row.data());
        }
      }
    }
    return IMAGEFILE_OK;
  }

 private:
  bool readOffsets(uint64_t rows) {
    // Start table then length table, 4 bytes per row each.
    if (file_->size() < kHeaderSize || rows * 8 > file_->size() - kHeaderSize) return false;
    if (!file_->seek(kHeaderSize)) return false;
    offsets_.resize(size_t(rows));
    for (uint32_t& offset : offsets_) {
      if (!file_->readU32BE(&offset) || offset >= file_->size()) return false;
    }
    return true;
  }

  // Run-length row at `offset`: a count byte (low 7 bits, 0 ends the row),
  // then that many literal bytes when bit 7 is set, else one byte repeated.
  bool readRleRow(uint32_t offset, uint8_t* row) {
    if (!file_->seek(offset)) return false;
    std::fill(row, row + width_, 0);
    size_t x = 0;
    const size_t n = size_t(width_);
    for (;;) {
      const int c = file_->getByte();
      if (c < 0) return false;
      const size_t count = size_t(c & 0x7F);
      if (count == 0) return true;
      if ((c & 0x80) != 0) {
        for (size_t i = 0; i < count; ++i) {
          const int v = file_->getByte();
          if (v < 0) return false;
          if (x < n) row[x++] = uint8_t(v);
        }
      } else {
        const int v = file_->getByte();
        if (v < 0) return false;
        for (size_t i = 0; i < count && x < n; ++i) row[x++] = uint8_t(v);
      }
    }
  }

  InputFile* file_;
  uint32_t colormap_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t channels_ = 0;
  bool rle_ = false;
  std::vector<uint32_t> offsets_;
};

std::unique_ptr<FormatReader> newSgiReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new SgiReader(file));
}

ImageFileResult canWriteSgi(const WriteRequest& request) {
  if (request.compression != COMPRESSION_NONE) return IMAGEFILE_COMPRESSION;
  if (request.width <= 0 || request.height <= 0 || request.width > 0xFFFF ||
      request.height > 0xFFFF) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

ImageFileResult writeSgi(OutputFile* file, const WriteRequest& request) {
  uint8_t header[kHeaderSize] = {};
  auto put16 = [&header](int offset, uint32_t v) {
    header[offset] = uint8_t(v >> 8);
    header[offset + 1] = uint8_t(v);
  };
  put16(0, kMagic);
  header[2] = 0;  // verbatim
  header[3] = 1;  // one byte per channel
  put16(4, 3);
  put16(6, uint32_t(request.width));
  put16(8, uint32_t(request.height));
  put16(10, 3);
  header[19] = 255;  // pixmax (32-bit at 16)
  if (!file->write(header, sizeof header)) return IMAGEFILE_WRITE_ERROR;
  // Channels one after the other, bottom row first: each plane as it is.
  const size_t bytes = size_t(request.width) * size_t(request.height);
  for (const uint8_t* plane : {request.red, request.green, request.blue}) {
    if (!file->write(plane, bytes)) return IMAGEFILE_WRITE_ERROR;
  }
  return IMAGEFILE_OK;
}

}  // namespace

const FormatDriver& sgiDriver() {
  static const FormatDriver driver{"SGI", newSgiReader, canWriteSgi, writeSgi, false};
  return driver;
}

}  // namespace imagefile

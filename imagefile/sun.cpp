// Sun raster, format 4 of the list. All header fields are 32-bit big-endian.
//
// Reading: depth 1 or 8 gives a mapped image, 24 or 32 RGB (the 32-bit pad
// byte, first in each pixel, is not read); other depths answer IMAGEFILE_UNSUPPORTED. Types:
// old (0) and standard (1) store pixels as blue, green, red; RGB (3) as
// red, green, blue; byte-encoded (2) is the standard layout run-length
// coded as one stream over the whole image (a run may cross rows, and is
// clipped at the image's end). Other types answer IMAGEFILE_COMPRESSION.
// Rows are padded to
// 16 bits. An equal-RGB colour map is sized by the header and must fit
// 3 * 256 bytes; a raw map is skipped. Without a map, depth 8 gets a grey
// ramp and depth 1 the Sun convention of 0 = white, 1 = black.
//
// Writing: 24 bits, standard type, no colour map; a request of 256 writes
// the byte-encoded type, 512 answers IMAGEFILE_COMPRESSION.
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr uint32_t kMagic = 0x59a66a95;
constexpr uint32_t kTypeOld = 0;
constexpr uint32_t kTypeStandard = 1;
constexpr uint32_t kTypeByteEncoded = 2;
constexpr uint32_t kTypeRgb = 3;
constexpr uint32_t kMapNone = 0;
constexpr uint32_t kMapEqualRgb = 1;
constexpr uint32_t kMapRaw = 2;
constexpr int kEscape = 0x80;

int64_t rowBytes(int64_t width, int64_t depth) { return ((width * depth + 15) / 16) * 2; }

class SunReader : public FormatReader {
 public:
  explicit SunReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint32_t magic = 0;
    if (!file_->readU32BE(&magic) || magic != kMagic) return IMAGEFILE_UNKNOWN;
    uint32_t width, height, length;
    if (!file_->readU32BE(&width) || !file_->readU32BE(&height) || !file_->readU32BE(&depth_) ||
        !file_->readU32BE(&length) || !file_->readU32BE(&type_) ||
        !file_->readU32BE(&mapType_) || !file_->readU32BE(&mapLength_)) {
      return IMAGEFILE_READ_ERROR;
    }
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    header->width = width_;
    header->height = height_;
    const bool mapped = depth_ == 1 || depth_ == 8;
    header->kind = mapped || depth_ < 24 ? IMAGE_KIND_MAPPED : IMAGE_KIND_RGB;
    if (mapped) {
      header->colours = mapType_ == kMapEqualRgb && mapLength_ >= 3 ? int32_t(mapLength_ / 3)
                                                                    : int32_t(1) << depth_;
      if (header->colours > 256) header->colours = 256;
    }
    if (!mapped && depth_ != 24 && depth_ != 32) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("Sun raster with %u bits per pixel is not supported", depth_));
    }
    if (type_ != kTypeOld && type_ != kTypeStandard && type_ != kTypeByteEncoded &&
        type_ != kTypeRgb) {
      return refuse(IMAGEFILE_COMPRESSION,
                    formatText("Sun raster of type %u (its encoding) is not supported", type_));
    }
    if (mapType_ != kMapNone && mapType_ != kMapEqualRgb && mapType_ != kMapRaw) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("Sun raster with colour map type %u is not supported", mapType_));
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    // The colour map follows the 32-byte header.
    if (mapType_ == kMapEqualRgb) {
      if (mapLength_ > 3 * 256) return IMAGEFILE_READ_ERROR;
      std::vector<uint8_t> map(mapLength_);
      if (!file_->read(map.data(), map.size())) return IMAGEFILE_READ_ERROR;
      const size_t n = map.size() / 3;
      std::vector<Rgb> table(n);
      for (size_t i = 0; i < n; ++i) table[i] = Rgb{map[i], map[n + i], map[2 * n + i]};
      sink->setPalette(table);
    } else {
      if (!file_->skip(mapLength_)) return IMAGEFILE_READ_ERROR;
      if (depth_ == 1) sink->setPalette(greyRamp(2, true));
      if (depth_ == 8) sink->setPalette(greyRamp(256));
    }
    const int64_t stride = rowBytes(width_, depth_);
    if (!checkedRemaining(stride)) return IMAGEFILE_READ_ERROR;
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    std::vector<uint8_t> out(depth_ == 1 ? size_t(width_) : 0);
    const bool rgbOrder = type_ == kTypeRgb;
    for (int32_t k = 0; k < height_; ++k) {
      if (!readRow(row.data(), row.size())) return IMAGEFILE_READ_ERROR;
      const int32_t line = height_ - 1 - k;  // top row first
      switch (depth_) {
        case 1:
          unpackIndices(row.data(), 1, width_, out.data());
          sink->putIndexLine(line, out.data());
          break;
        case 8:
          sink->putIndexLine(line, row.data());
          break;
        default: {
          const int bytes = int(depth_ / 8);
          const int skip = bytes - 3;  // pad byte of 32-bit pixels
          sink->putPixelLine(line, row.data(), bytes, skip + (rgbOrder ? 0 : 2), skip + 1,
                             skip + (rgbOrder ? 2 : 0));
        }
      }
    }
    return IMAGEFILE_OK;
  }

 private:
  // The image must fit what is left of the file before its row buffer is
  // made; a byte-encoded run of three bytes gives at most 256.
  bool checkedRemaining(int64_t stride) const {
    int64_t total = 0;
    if (!checkedMul(stride, height_, INT64_MAX, &total)) return false;
    const uint64_t most = type_ == kTypeByteEncoded ? file_->remaining() / 3 * 256 + 2
                                                    : file_->remaining();
    return uint64_t(total) <= most;
  }

  bool readRow(uint8_t* row, size_t n) {
    if (type_ != kTypeByteEncoded) return file_->read(row, n);
    size_t filled = 0;
    // A run left over from the previous row continues here.
    while (filled < n) {
      if (runLeft_ > 0) {
        const size_t count = runLeft_ < n - filled ? runLeft_ : n - filled;
        for (size_t i = 0; i < count; ++i) row[filled++] = runValue_;
        runLeft_ -= count;
        continue;
      }
      const int c = file_->getByte();
      if (c < 0) return false;
      if (c != kEscape) {
        row[filled++] = uint8_t(c);
        continue;
      }
      const int count = file_->getByte();
      if (count < 0) return false;
      if (count == 0) {
        row[filled++] = uint8_t(kEscape);
        continue;
      }
      const int value = file_->getByte();
      if (value < 0) return false;
      runValue_ = uint8_t(value);
      runLeft_ = size_t(count) + 1;
    }
    return true;
  }

  InputFile* file_;
  uint32_t depth_ = 0;
  uint32_t type_ = 0;
  uint32_t mapType_ = 0;
  uint32_t mapLength_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t runLeft_ = 0;
  uint8_t runValue_ = 0;
};

std::unique_ptr<FormatReader> newSunReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new SunReader(file));
}

ImageFileResult canWriteSun(const WriteRequest& request) {
  if (request.compression != COMPRESSION_NONE && request.compression != COMPRESSION_256) {
    return IMAGEFILE_COMPRESSION;
  }
  int64_t length = 0;
  if (request.width <= 0 || request.height <= 0 ||
      !checkedMul(rowBytes(request.width, 24), request.height, UINT32_MAX, &length)) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

// Byte-encodes a stream: runs of three or more, and every 0x80, are escaped.
class ByteEncoder {
 public:
  explicit ByteEncoder(std::vector<uint8_t>* out) : out_(out) {}
  void put(uint8_t value) {
    if (count_ > 0 && (value != value_ || count_ == 256)) flush();
    value_ = value;
    ++count_;
  }
  void flush() {
    if (count_ == 0) return;
    if (count_ >= 3 || value_ == kEscape) {
      if (value_ == kEscape && count_ < 3) {
        for (size_t i = 0; i < count_; ++i) {
          out_->push_back(kEscape);
          out_->push_back(0);
        }
      } else {
        out_->push_back(kEscape);
        out_->push_back(uint8_t(count_ - 1));
        out_->push_back(value_);
      }
    } else {
      for (size_t i = 0; i < count_; ++i) out_->push_back(value_);
    }
    count_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint8_t value_ = 0;
  size_t count_ = 0;
};

// Encodes the rows top first. With file null only counts the coded bytes
// (the header needs the length before the data).
bool encodeRows(const WriteRequest& request, OutputFile* file, uint64_t* length) {
  const size_t stride = size_t(rowBytes(request.width, 24));
  std::vector<uint8_t> row(stride, 0);
  std::vector<uint8_t> coded;
  ByteEncoder encoder(&coded);
  *length = 0;
  for (int32_t k = 0; k < request.height; ++k) {
    fillBgrRow(request, request.height - 1 - k, row.data());
    for (uint8_t v : row) encoder.put(v);
    if (k == request.height - 1) encoder.flush();
    *length += coded.size();
    if (file != nullptr && !file->write(coded.data(), coded.size())) return false;
    coded.clear();
  }
  return true;
}

ImageFileResult writeSun(OutputFile* file, const WriteRequest& request) {
  const int32_t width = request.width;
  const int32_t height = request.height;
  const bool encoded = request.compression == COMPRESSION_256;
  const size_t stride = size_t(rowBytes(width, 24));
  uint64_t length = uint64_t(stride) * uint64_t(height);
  if (encoded) {
    encodeRows(request, nullptr, &length);
    if (length > UINT32_MAX) return IMAGEFILE_WRITE_ERROR;
  }
  if (!file->writeU32BE(kMagic) || !file->writeU32BE(uint32_t(width)) ||
      !file->writeU32BE(uint32_t(height)) || !file->writeU32BE(24) ||
      !file->writeU32BE(uint32_t(length)) ||
      !file->writeU32BE(encoded ? kTypeByteEncoded : kTypeStandard) ||
      !file->writeU32BE(kMapNone) || !file->writeU32BE(0)) {
    return IMAGEFILE_WRITE_ERROR;
  }
  if (encoded) return encodeRows(request, file, &length) ? IMAGEFILE_OK : IMAGEFILE_WRITE_ERROR;
  std::vector<uint8_t> row(stride, 0);
  for (int32_t k = 0; k < height; ++k) {
    fillBgrRow(request, height - 1 - k, row.data());
    if (!file->write(row.data(), row.size())) return IMAGEFILE_WRITE_ERROR;
  }
  return IMAGEFILE_OK;
}

}  // namespace

const FormatDriver& sunDriver() {
  static const FormatDriver driver{"Sun raster", newSunReader, canWriteSun, writeSun, true};
  return driver;
}

}  // namespace imagefile

// TGA (Targa), format 8 of the list. No signature: it is offered every file
// the other formats refuse, and recognises one whose image-type byte
// (offset 2) is 1, 2, 3, 9, 10 or 11, types 1 and 9 also needing a colour
// map (byte 1 non-zero).
//
// Reading: types 1 and 9 are colour-mapped, 3 and 11 grey (a grey ramp of
// 2^bits entries), all at most 8 bits per pixel stored one byte each (else
// IMAGEFILE_UNSUPPORTED); types 2 and 10 are RGB of 15/16 (5-5-5, the top
// bit unused), 24 or 32 bits (the alpha byte not read), else
// IMAGEFILE_UNSUPPORTED. Types 9-11 are run-length coded;
// a packet may cross rows and is clipped at the image's end. Rows go bottom
// up unless the descriptor's 0x20 bit is set; its 0x10 bit mirrors columns.
// The ID field is skipped. Colour-map entries are 15/16, 24 or 32 bits and
// start at the header's first-entry index; the table keeps at most 256
// entries (an 8-bit index reaches no further), indices beyond it are black.
//
// Writing: 24-bit true colour bottom row first, type 10 (run-length, no
// packet crossing a row) on a request of 256 or 512, else type 2.
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr int kHeaderSize = 18;
constexpr int kMaxTable = 256;

// 5-bit component to 8 bits, as v * 255 / 31 rounded down.
uint8_t expand5(uint32_t v) { return uint8_t((v & 31) * 255 / 31); }

Rgb fromLittleEndian(const uint8_t* p, int bytes) {
  if (bytes == 2) {
    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    return Rgb{expand5(v >> 10), expand5(v >> 5), expand5(v)};
  }
  return Rgb{p[2], p[1], p[0]};  // blue, green, red (, alpha)
}

class TgaReader : public FormatReader {
 public:
  explicit TgaReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t start[3];
    if (!file_->read(start, 3)) return IMAGEFILE_UNKNOWN;
    type_ = start[2];
    const bool known = type_ == 1 || type_ == 2 || type_ == 3 || type_ == 9 || type_ == 10 ||
                       type_ == 11;
    if (!known || ((type_ == 1 || type_ == 9) && start[1] == 0)) return IMAGEFILE_UNKNOWN;
    if (!file_->seek(0) || !file_->read(raw_, kHeaderSize)) return IMAGEFILE_READ_ERROR;
    idLength_ = raw_[0];
    hasMap_ = raw_[1] != 0;
    mapFirst_ = u16(3);
    mapLength_ = u16(5);
    mapBits_ = raw_[7];
    bits_ = raw_[16];
    topFirst_ = (raw_[17] & 0x20) != 0;
    mirrored_ = (raw_[17] & 0x10) != 0;
    const int64_t width = u16(12), height = u16(14);
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    header->width = width_;
    header->height = height_;
    const bool rgb = type_ == 2 || type_ == 10;
    rle_ = type_ >= 9;
    if (rgb) {
      header->kind = IMAGE_KIND_RGB;
      header->colours = 0;
      if (bits_ != 15 && bits_ != 16 && bits_ != 24 && bits_ != 32) return refuseDepth();
      pixelBytes_ = (bits_ + 7) / 8;
      return IMAGEFILE_OK;
    }
    header->kind = IMAGE_KIND_MAPPED;
    const bool grey = type_ == 3 || type_ == 11;
    if (grey) {
      header->colours = bits_ >= 1 && bits_ <= 8 ? 1 << bits_ : 0;
    } else {
      const int64_t end = int64_t{mapFirst_} + mapLength_;
      header->colours = int32_t(end < kMaxTable ? end : kMaxTable);
    }
    if (bits_ < 1 || bits_ > 8) return refuseDepth();
    if (!grey && mapBits_ != 15 && mapBits_ != 16 && mapBits_ != 24 && mapBits_ != 32) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("TGA with %d-bit colour-map entries is not supported", mapBits_));
    }
    pixelBytes_ = 1;
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    if (!file_->seek(kHeaderSize) || !file_->skip(idLength_)) return IMAGEFILE_READ_ERROR;
    const bool mapped = type_ == 1 || type_ == 9;
    if (mapped) {
      if (!readColourMap(sink)) return IMAGEFILE_READ_ERROR;
    } else if (hasMap_) {
      // A map on an RGB or grey image is not used; entry sizes are whole bytes.
      if (!file_->skip(uint64_t(mapLength_) * ((mapBits_ + 7u) / 8u))) return IMAGEFILE_READ_ERROR;
    }
    if (type_ == 3 || type_ == 11) sink->setPalette(greyRamp(1 << bits_));

    const size_t stride = size_t(width_) * size_t(pixelBytes_);
    // The image must fit what is left of the file before its row buffer is
    // made; a run packet of 1 + pixel bytes gives at most 128 pixels.
    const uint64_t total = uint64_t(stride) * uint64_t(height_);
    const uint64_t most = rle_ ? file_->remaining() / (1 + pixelBytes_) * 128 * pixelBytes_ + 128
                               : file_->remaining();
    if (total > most) return IMAGEFILE_READ_ERROR;
    std::vector<uint8_t> row(stride);
    std::vector<uint8_t> out(pixelBytes_ == 1 ? size_t(width_) : size_t(width_) * 3);
    for (int32_t k = 0; k < height_; ++k) {
      const bool ok = rle_ ? readRleRow(row.data()) : file_->read(row.data(), row.size());
      if (!ok) return IMAGEFILE_READ_ERROR;
      const int32_t line = topFirst_ ? height_ - 1 - k : k;
      for (size_t x = 0; x < size_t(width_); ++x) {
        const size_t to = mirrored_ ? size_t(width_) - 1 - x : x;
        const uint8_t* p = &row[x * size_t(pixelBytes_)];
        if (pixelBytes_ == 1) {
          out[to] = p[0];
        } else {
          const Rgb c = fromLittleEndian(p, pixelBytes_);
          out[to * 3] = c.r;
          out[to * 3 + 1] = c.g;
          out[to * 3 + 2] = c.b;
        }
      }
      if (pixelBytes_ == 1) {
        sink->putIndexLine(line, out.data());
      } else {
        sink->putRgbLine(line, out.data());
      }
    }
    return IMAGEFILE_OK;
  }

 private:
  uint16_t u16(int offset) const { return uint16_t(raw_[offset] | (raw_[offset + 1] << 8)); }

  ImageFileResult refuseDepth() {
    return refuse(
        IMAGEFILE_UNSUPPORTED,
        formatText("TGA of type %d with %d bits per pixel is not supported", type_, bits_));
  }

  bool readColourMap(PlaneSink* sink) {
    const int entryBytes = (mapBits_ + 7) / 8;
    std::vector<Rgb> table(size_t(kMaxTable), Rgb{0, 0, 0});
    uint8_t entry[4];
    for (int64_t i = 0; i < mapLength_; ++i) {
      if (!file_->read(entry, size_t(entryBytes))) return false;
      const int64_t position = mapFirst_ + i;
      if (position < kMaxTable) table[size_t(position)] = fromLittleEndian(entry, entryBytes);
    }
    const int64_t end = int64_t{mapFirst_} + mapLength_;
    table.resize(size_t(end < kMaxTable ? end : kMaxTable));
    sink->setPalette(table);
    return true;
  }

  // Packets: a header byte whose low 7 bits + 1 count pixels; bit 7 set
  // repeats one pixel, clear gives that many literal pixels. A packet left
  // unfinished at the end of a row carries on into the next one.
  bool readRleRow(uint8_t* row) {
    const size_t bytes = size_t(pixelBytes_);
    for (size_t x = 0; x < size_t(width_); ++x) {
      if (packetLeft_ == 0) {
        const int h = file_->getByte();
        if (h < 0) return false;
        packetLeft_ = size_t(h & 0x7F) + 1;
        repeat_ = (h & 0x80) != 0;
        if (repeat_ && !file_->read(value_, bytes)) return false;
      }
      if (!repeat_ && !file_->read(value_, bytes)) return false;
      for (size_t i = 0; i < bytes; ++i) row[x * bytes + i] = value_[i];
      --packetLeft_;
    }
    return true;
  }

  InputFile* file_;
  uint8_t raw_[kHeaderSize] = {};
  int type_ = 0;
  int idLength_ = 0;
  bool hasMap_ = false;
  int64_t mapFirst_ = 0;
  int64_t mapLength_ = 0;
  int mapBits_ = 0;
  int bits_ = 0;
  int pixelBytes_ = 0;
  bool topFirst_ = false;
  bool mirrored_ = false;
  bool rle_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t packetLeft_ = 0;
  bool repeat_ = false;
  uint8_t value_[4] = {};
};

std::unique_ptr<FormatReader> newTgaReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new TgaReader(file));
}

ImageFileResult canWriteTga(const WriteRequest& request) {
  if (request.compression != COMPRESSION_NONE && request.compression != COMPRESSION_256 &&
      request.compression != COMPRESSION_512) {
    return IMAGEFILE_COMPRESSION;
  }
  if (request.width <= 0 || request.height <= 0 || request.width > 0xFFFF ||
      request.height > 0xFFFF) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

// Packs one row of BGR pixels: runs of two or more identical pixels as run
// packets, everything else as literal packets, at most 128 pixels each.
void encodeRow(const uint8_t* bgr, size_t width, std::vector<uint8_t>* out) {
  auto same = [bgr](size_t a, size_t b) {
    return bgr[a * 3] == bgr[b * 3] && bgr[a * 3 + 1] == bgr[b * 3 + 1] &&
           bgr[a * 3 + 2] == bgr[b * 3 + 2];
  };
  size_t x = 0;
  while (x < width) {
    size_t run = 1;
    while (x + run < width && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      out->push_back(uint8_t(0x80 | (run - 1)));
      out->insert(out->end(), bgr + x * 3, bgr + x * 3 + 3);
      x += run;
      continue;
    }
    size_t literal = 1;
    while (x + literal < width && literal < 128 &&
           !(x + literal + 1 < width && same(x + literal, x + literal + 1))) {
      ++literal;
    }
    out->push_back(uint8_t(literal - 1));
    out->insert(out->end(), bgr + x * 3, bgr + (x + literal) * 3);
    x += literal;
  }
}

ImageFileResult writeTga(OutputFile* file, const WriteRequest& request) {
  const bool rle = request.compression != COMPRESSION_NONE;
  uint8_t header[kHeaderSize] = {0, 0, uint8_t(rle ? 10 : 2)};
  header[12] = uint8_t(request.width);
  header[13] = uint8_t(request.width >> 8);
  header[14] = uint8_t(request.height);
  header[15] = uint8_t(request.height >> 8);
  header[16] = 24;
  header[17] = 0;  // bottom row first, no alpha bits
  if (!file->write(header, sizeof header)) return IMAGEFILE_WRITE_ERROR;
  const size_t width = size_t(request.width);
  std::vector<uint8_t> row(width * 3);
  std::vector<uint8_t> coded;
  for (int32_t y = 0; y < request.height; ++y) {
    fillBgrRow(request, y, row.data());
    if (rle) {
      coded.clear();
      encodeRow(row.data(), width, &coded);
      if (!file->write(coded.data(), coded.size())) return IMAGEFILE_WRITE_ERROR;
    } else if (!file->write(row.data(), row.size())) {
      return IMAGEFILE_WRITE_ERROR;
    }
  }
  return IMAGEFILE_OK;
}

}  // namespace

const FormatDriver& tgaDriver() {
  static const FormatDriver driver{"TGA", newTgaReader, canWriteTga, writeTga, true};
  return driver;
}

}  // namespace imagefile

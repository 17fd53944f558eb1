// What every format driver of the image-file library is built from: a
// bounds-checked input file, a buffered output file, the plane sink that puts
// decoded lines in their place, and the driver record of the format list.
#ifndef MIRTEL_IMAGEFILE_FORMAT_H_
#define MIRTEL_IMAGEFILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"

namespace imagefile {

// Largest width * height * 4 the library accepts (the image record's limit).
constexpr int64_t kMaxImageBytes = INT32_MAX;

// True when width and height are positive and width * height * 4 fits the
// signed 32-bit range. Every reader checks this right after its header,
// before anything is allocated.
bool validImageSize(int64_t width, int64_t height);

// Sets *out = a * b and returns true when it fits [0, limit]; a, b >= 0.
bool checkedMul(int64_t a, int64_t b, int64_t limit, int64_t* out);

// printf into a string, for the reasons readers give.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file opened for reading. Every read is checked: a short read reports
// failure and never leaves bytes uninitialised in the caller's buffer
// unnoticed. Buffered, so byte-at-a-time decoders stay cheap.
class InputFile {
 public:
  // Null when the name is empty, the file cannot be opened, or is not a
  // regular file (a directory, say); *why then says which, in a few words
  // ("no such file", "permission denied", "is a directory").
  static std::unique_ptr<InputFile> open(const char* name, std::string* why = nullptr);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Total size in bytes, taken when the file was opened.
  uint64_t size() const { return size_; }
  uint64_t tell() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }

  // Moves the read position; false past the end of the file.
  bool seek(uint64_t offset);
  bool skip(uint64_t count) { return count <= remaining() && seek(position_ + count); }

  // Reads exactly count bytes; false (and the position at the end) when the
  // file holds fewer.
  bool read(void* destination, size_t count);
  // Next byte, or -1 at the end of the file.
  int getByte() {
    if (bufferPos_ < bufferLen_) {
      ++position_;
      return buffer_[bufferPos_++];
    }
    return slowGetByte();
  }

  bool readU8(uint8_t* v);
  bool readU16LE(uint16_t* v);
  bool readU32LE(uint32_t* v);
  bool readU16BE(uint16_t* v);
  bool readU32BE(uint32_t* v);

 private:
  explicit InputFile(std::FILE* file, uint64_t size);
  int slowGetByte();
  bool fill();

  std::FILE* file_;
  uint64_t size_;
  uint64_t position_ = 0;
  uint8_t buffer_[1 << 16];
  size_t bufferPos_ = 0;
  size_t bufferLen_ = 0;
};

// A file opened for writing. Errors are sticky: after the first failed write
// every later call fails too, and close() reports it.
class OutputFile {
 public:
  static std::unique_ptr<OutputFile> create(const char* name);
  // Takes ownership of an open stream.
  static std::unique_ptr<OutputFile> adopt(std::FILE* file);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool write(const void* data, size_t count);
  bool writeU8(uint8_t v) { return write(&v, 1); }
  bool writeU16LE(uint16_t v);
  bool writeU32LE(uint32_t v);
  bool writeU16BE(uint16_t v);
  bool writeU32BE(uint32_t v);
  bool ok() const { return ok_; }
  uint64_t tell() const { return written_; }
  // Flushes, syncs and closes; false when anything failed.
  bool close();
  // For libraries that take a stdio stream.
  std::FILE* stream() { return file_; }

 private:
  explicit OutputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  bool ok_ = true;
  uint64_t written_ = 0;
};

struct Rgb {
  uint8_t r, g, b;
};

// The header a reader reports.
struct ImageHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t kind = IMAGE_KIND_RGB;  // IMAGE_KIND_RGB or IMAGE_KIND_MAPPED
  int32_t colours = 0;            // colour-table entries; 0 for RGB
};

// Sample x of a row of indices of 1, 2, 4 or 8 bits packed from the most
// significant bit of each byte.
inline uint8_t packedIndex(const uint8_t* row, size_t x, int bits) {
  if (bits == 8) return row[x];
  const size_t perByte = size_t(8 / bits);
  const int shift = 8 - bits * int(x % perByte + 1);
  return uint8_t((row[x / perByte] >> shift) & ((1u << bits) - 1));
}

// The first `count` samples of such a row, one byte each.
void unpackIndices(const uint8_t* row, int bits, int32_t count, uint8_t* out);

// Grey ramp of n entries: entry i = i * 255 / (n - 1); reversed when the
// format marks 0 as white. n in 1..256 (n = 1 gives one black entry).
std::vector<Rgb> greyRamp(int n, bool zeroIsWhite = false);

// Where decoded lines go. Line 0 is the bottom of the picture; a reader of a
// top-row-first format writes its k-th stored row at line height - 1 - k.
// Every put checks its line number, so a reader can never write outside the
// planes; a colour index beyond the table gives black.
//
// A channel's sample of pixel i goes to its pointer + i * step: planes of
// width * height bytes with step 1, or the channels of interleaved pixels
// (red, red + 1, red + 2 with step 3). A null channel is not kept.
class PlaneSink {
 public:
  PlaneSink(int32_t width, int32_t height, uint8_t* red, uint8_t* green, uint8_t* blue,
            size_t step = 1);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  void setPalette(const std::vector<Rgb>& table) { palette_ = table; }

  // width indices, mapped through the palette.
  void putIndexLine(int32_t line, const uint8_t* indices);
  void putIndexLine32(int32_t line, const uint32_t* indices);
  // width pixels of `pixelBytes` bytes each, red, green and blue at the
  // given byte offsets within a pixel (a stored row goes in as it is).
  void putPixelLine(int32_t line, const uint8_t* pixels, int pixelBytes, int red, int green,
                    int blue);
  // width interleaved R, G, B triples.
  void putRgbLine(int32_t line, const uint8_t* rgb) { putPixelLine(line, rgb, 3, 0, 1, 2); }
  // width values of one channel (0 red, 1 green, 2 blue).
  void putChannelLine(int32_t channel, int32_t line, const uint8_t* values);
  // One pixel; ignored outside the image.
  void putRgb(int32_t x, int32_t line, uint8_t r, uint8_t g, uint8_t b);
  // One pixel by colour index, mapped like a line.
  void putIndex(int32_t x, int32_t line, size_t index);

 private:
  bool lineOk(int32_t line) const { return line >= 0 && line < height_; }
  template <typename Index>
  void mapLine(int32_t line, const Index* indices);
  // The three channels' samples of pixel i, skipping null channels.
  void store(size_t i, uint8_t r, uint8_t g, uint8_t b) {
    if (planes_[0] != nullptr) planes_[0][i * step_] = r;
    if (planes_[1] != nullptr) planes_[1][i * step_] = g;
    if (planes_[2] != nullptr) planes_[2][i * step_] = b;
  }
  int32_t width_, height_;
  uint8_t* planes_[3];
  size_t step_;
  std::vector<Rgb> palette_;
};

// One format's reader, bound to an open file at offset 0.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  // Reads and checks the header. IMAGEFILE_OK: this reader can decode the
  // file; IMAGEFILE_UNKNOWN: not this format; IMAGEFILE_UNSUPPORTED or
  // IMAGEFILE_COMPRESSION: recognised, header filled, not decodable;
  // IMAGEFILE_CANNOT_OPEN or IMAGEFILE_READ_ERROR: the header cannot be read.
  virtual ImageFileResult readHeader(ImageHeader* header) = 0;
  // After readHeader answered IMAGEFILE_OK: decodes every line into sink.
  // IMAGEFILE_OK or IMAGEFILE_READ_ERROR.
  virtual ImageFileResult decode(PlaneSink* sink) = 0;

  // Why the reader refused the file, in a few words for the user ("BMP with
  // RLE4 compression is not supported"); empty when it gave none. A reader
  // that answered IMAGEFILE_UNKNOWN may still leave a note here, for a file
  // that is nearly its format (a BMP header version it does not read).
  const std::string& reason() const { return reason_; }

 protected:
  // Keeps the reason and answers the code.
  ImageFileResult refuse(ImageFileResult code, std::string reason) {
    reason_ = std::move(reason);
    return code;
  }
  // validImageSize, keeping a reason when the picture is merely too large.
  bool checkSize(int64_t width, int64_t height);

 private:
  std::string reason_;
};

struct WriteRequest {
  int32_t width;
  int32_t height;
  int compression;  // 0, 256 or 512 (bits 8-15 of the format value)
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
  // When set, the pixels come from it row by row and the planes are null;
  // only drivers that read through fillBgrRow / fillRgbRow take it.
  const RowSource* rows = nullptr;
};

// Fills `row` with line `line` of the request as blue, green, red triples
// (the stored pixel order of BMP, Sun raster and TGA), or as red, green,
// blue triples (TIFF, JPEG).
void fillBgrRow(const WriteRequest& request, int32_t line, uint8_t* row);
void fillRgbRow(const WriteRequest& request, int32_t line, uint8_t* row);

struct FormatDriver {
  const char* name;
  // Null when the format is not built; it then answers IMAGEFILE_UNKNOWN
  // to every probe.
  std::unique_ptr<FormatReader> (*newReader)(InputFile* file);
  // Whether the format can store this request: IMAGEFILE_OK, or
  // IMAGEFILE_UNSUPPORTED / IMAGEFILE_COMPRESSION. Null when the format does
  // not write (IMAGEFILE_UNSUPPORTED).
  ImageFileResult (*canWrite)(const WriteRequest& request);
  // Writes the whole file; IMAGEFILE_OK, or IMAGEFILE_WRITE_ERROR on a write
  // failure. Only called after canWrite answered IMAGEFILE_OK.
  ImageFileResult (*write)(OutputFile* file, const WriteRequest& request);
  // The writer takes its pixels through fillBgrRow / fillRgbRow only, so a
  // request may carry a RowSource instead of planes.
  bool takesRows;
};

// The drivers, one per place of the format list.
const FormatDriver& bmpDriver();
const FormatDriver& pcxDriver();
const FormatDriver& gifDriver();
const FormatDriver& tiffDriver();
const FormatDriver& sunDriver();
const FormatDriver& sgiDriver();
const FormatDriver& jpegDriver();
const FormatDriver& ledDriver();
const FormatDriver& tgaDriver();
const FormatDriver& pngDriver();

}  // namespace imagefile

#endif  // MIRTEL_IMAGEFILE_FORMAT_H_

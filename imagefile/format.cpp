/*
 * Moves bytes between files and pixel planes for the format drivers. On the way in, InputFile
 * hands out buffered bytes, checkSize vets the dimensions, and PlaneSink stores lines by channel,
 * mapping indices as they arrive, so the palette must be set first. On the way out, fillBgrRow or
 * fillRgbRow gathers a row from planes or a row callback, and OutputFile writes it and remembers
 * any failure until close.
 */
#include "imagefile/format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace imagefile {

bool checkedMul(int64_t a, int64_t b, int64_t limit, int64_t* out) {
  if (a < 0 || b < 0) return false;
  // Dividing the limit avoids forming a product that could overflow: with a = 7 and limit = 100, b
  // may be at most 14, and 15 is refused before the multiplication.
  if (a != 0 && b > limit / a) return false;
  *out = a * b;
  return *out <= limit;
}

bool validImageSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  int64_t pixels = 0;
  int64_t bytes = 0;
  // The product is checked in two steps so that neither can overflow. A 23170 x 23170 image needs
  // 2,147,395,600 bytes and passes; 23171 x 23171 needs 2,147,580,964 and fails.
  return checkedMul(width, height, kMaxImageBytes, &pixels) &&
         checkedMul(pixels, 4, kMaxImageBytes, &bytes);
}

std::string formatText(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text at 255 characters plus the terminator, so long arguments shorten the
  // message rather than overrun the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool FormatReader::checkSize(int64_t width, int64_t height) {
  if (validImageSize(width, height)) return true;
  // A zero or negative side leaves reason_ as it was; only a real but oversized picture gets this
  // text.
  if (width > 0 && height > 0) {
    reason_ = formatText("the image is too large (%lld x %lld pixels)",
                         static_cast<long long>(width), static_cast<long long>(height));
  }
  return false;
}

// With bits = 4, the byte 0xA7 unpacks to 10 and then 7. Here out needs count bytes, and row
// enough bytes to hold count samples.
void unpackIndices(const uint8_t* row, int bits, int32_t count, uint8_t* out) {
  for (int32_t x = 0; x < count; ++x) out[x] = packedIndex(row, size_t(x), bits);
}

std::vector<Rgb> greyRamp(int n, bool zeroIsWhite) {
  std::vector<Rgb> table;
  if (n <= 0) return table;
  table.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    // A single entry is handled apart because n - 1 would divide by zero. For n = 4 the values are
    // 0, 85, 170, 255, and zeroIsWhite stores them from the last entry back.
    const uint8_t v = n == 1 ? 0 : uint8_t(i * 255 / (n - 1));
    table[size_t(zeroIsWhite ? n - 1 - i : i)] = Rgb{v, v, v};
  }
  return table;
}

// ---- InputFile -------------------------------------------------------------

namespace {

std::string openFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    default: {
      std::string text = std::strerror(error);
      // Lower-cases the first letter to match the fixed phrases above. The cast is needed because
      // tolower is undefined for negative char values.
      if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const char* name, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (name == nullptr || name[0] == '\0') {
    *why = openFailure(ENOENT);
    return nullptr;
  }
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    *why = openFailure(errno);
    return nullptr;
  }
  struct stat info;
  // On POSIX systems fopen can succeed on a directory, so the type is checked afterwards. Asking
  // the open descriptor, not the name, describes the very file that will be read.
  const bool known = fstat(fileno(file), &info) == 0;
  if (!known || !S_ISREG(info.st_mode) || info.st_size < 0) {
    *why = known && S_ISDIR(info.st_mode) ? openFailure(EISDIR) : "not a regular file";
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(file, uint64_t(info.st_size)));
}

InputFile::InputFile(std::FILE* file, uint64_t size) : file_(file), size_(size) {}

InputFile::~InputFile() { std::fclose(file_); }

// Overwrites the buffer, so call it only once every buffered byte is used. position_ stays put
// because it counts bytes delivered, not fetched; the stdio stream runs ahead of it by bufferLen_
// - bufferPos_. End of file and a read error both return false.
bool InputFile::fill() {
  bufferPos_ = 0;
  bufferLen_ = std::fread(buffer_, 1, sizeof buffer_, file_);
  return bufferLen_ > 0;
}

int InputFile::slowGetByte() {
  if (!fill()) return -1;
  ++position_;
  return buffer_[bufferPos_++];
}

bool InputFile::seek(uint64_t offset) {
  if (offset > size_) return false;
  // Stay inside the buffer when we can.
  const uint64_t bufferStart = position_ - bufferPos_;
  // bufferStart is the file offset of buffer_[0]. With position_ 70000 and bufferPos_ 4464 it is
  // 65536, so a seek to 65600 just sets bufferPos_ to 64. The upper end is included because the
  // stream already stands there, ready for the next fill.
  if (offset >= bufferStart && offset <= bufferStart + bufferLen_) {
    bufferPos_ = size_t(offset - bufferStart);
    position_ = offset;
    return true;
  }
  if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
  // The buffered bytes belong to the old place, so they are dropped; the next read refills from
  // the new offset.
  bufferPos_ = bufferLen_ = 0;
  position_ = offset;
  return true;
}

// Drains the buffer before going to the stream, or buffered bytes would be skipped. With 10 bytes
// buffered and 100000 wanted, 10 are copied and the other 99990 are read straight into the
// destination. On failure the destination may be partly filled.
bool InputFile::read(void* destination, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (count > 0) {
    if (bufferPos_ == bufferLen_) {
      if (count >= sizeof buffer_) {
        // Large reads bypass the buffer.
        const size_t got = std::fread(out, 1, count, file_);
        position_ += got;
        bufferPos_ = bufferLen_ = 0;
        return got == count;
      }
      if (!fill()) return false;
    }
    size_t n = bufferLen_ - bufferPos_;
    if (n > count) n = count;
    std::memcpy(out, buffer_ + bufferPos_, n);
    bufferPos_ += n;
    position_ += n;
    out += n;
    count -= n;
  }
  return true;
}

bool InputFile::readU8(uint8_t* v) {
  const int c = getByte();
  if (c < 0) return false;
  *v = uint8_t(c);
  return true;
}

// A file that ends inside the value fails with *v untouched, though the bytes that were there are
// consumed.
bool InputFile::readU16LE(uint16_t* v) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  *v = uint16_t(b[0] | (b[1] << 8));
  return true;
}

bool InputFile::readU32LE(uint32_t* v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  *v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}

bool InputFile::readU16BE(uint16_t* v) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  *v = uint16_t((b[0] << 8) | b[1]);
  return true;
}

bool InputFile::readU32BE(uint32_t* v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  *v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}

// ---- OutputFile ------------------------------------------------------------

std::unique_ptr<OutputFile> OutputFile::create(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(file));
}

// written_ starts at 0 wherever the stream stands, so tell() counts bytes passed to write, not the
// file offset.
std::unique_ptr<OutputFile> OutputFile::adopt(std::FILE* file) {
  if (file == nullptr) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(file));
}

// A stream still open here is closed without a sync and its result is lost; call close() first to
// learn whether the data was written.
OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::write(const void* data, size_t count) {
  if (!ok_ || file_ == nullptr) return false;
  // A short write counts as failure and is not added to written_, though part of the data may
  // already have gone out.
  if (count > 0 && std::fwrite(data, 1, count, file_) != count) ok_ = false;
  if (ok_) written_ += count;
  return ok_;
}

bool OutputFile::writeU16LE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return write(b, 2);
}

bool OutputFile::writeU32LE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return write(b, 4);
}

bool OutputFile::writeU16BE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return write(b, 2);
}

bool OutputFile::writeU32BE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return write(b, 4);
}

// The order matters: fflush hands stdio's buffer to the system before fsync pushes it to storage.
// ferror also catches failures of code that wrote through stream(). fclose runs even after an
// error so the stream is released, and a second call returns false.
bool OutputFile::close() {
  if (file_ == nullptr) return false;
  if (std::fflush(file_) != 0 || std::ferror(file_)) ok_ = false;
  if (ok_ && fsync(fileno(file_)) != 0) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

// ---- PlaneSink -------------------------------------------------------------

PlaneSink::PlaneSink(int32_t width, int32_t height, uint8_t* red, uint8_t* green,
                     uint8_t* blue, size_t step)
    : width_(width), height_(height), planes_{red, green, blue}, step_(step) {}

void PlaneSink::putIndex(int32_t x, int32_t line, size_t index) {
  const Rgb c = index < palette_.size() ? palette_[index] : Rgb{0, 0, 0};
  putRgb(x, line, c.r, c.g, c.b);
}

// Maps one line of indices through the table; an index past it is black.
template <typename Index>
void PlaneSink::mapLine(int32_t line, const Index* indices) {
  if (!lineOk(line)) return;
  const size_t base = size_t(line) * size_t(width_);
  // With no palette set, n is 0 and the whole line turns black.
  const size_t n = palette_.size();
  for (int32_t x = 0; x < width_; ++x) {
    const size_t index = indices[x];
    const Rgb c = index < n ? palette_[index] : Rgb{0, 0, 0};
    store(base + size_t(x), c.r, c.g, c.b);
  }
}

void PlaneSink::putIndexLine(int32_t line, const uint8_t* indices) { mapLine(line, indices); }

void PlaneSink::putIndexLine32(int32_t line, const uint32_t* indices) {
  mapLine(line, indices);
}

void PlaneSink::putPixelLine(int32_t line, const uint8_t* pixels, int pixelBytes, int red,
                             int green, int blue) {
  if (!lineOk(line)) return;
  const size_t base = size_t(line) * size_t(width_);
  const size_t count = size_t(width_);
  const size_t in = size_t(pixelBytes);
  // One channel at a time: each loop has a fixed stride on both sides.
  const int offsets[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    if (planes_[c] == nullptr) continue;
    uint8_t* out = planes_[c] + base * step_;
    // For pixels stored blue first, offsets 2, 1, 0 with pixelBytes 3 take the red of pixel x from
    // pixels[3 * x + 2].
    const uint8_t* sample = pixels + offsets[c];
    if (step_ == 1) {
      for (size_t x = 0; x < count; ++x) out[x] = sample[x * in];
    } else {
      for (size_t x = 0; x < count; ++x) out[x * step_] = sample[x * in];
    }
  }
}

void PlaneSink::putChannelLine(int32_t channel, int32_t line, const uint8_t* values) {
  // The channel is checked before it indexes planes_.
  if (!lineOk(line) || channel < 0 || channel > 2 || planes_[channel] == nullptr) return;
  uint8_t* out = planes_[channel] + size_t(line) * size_t(width_) * step_;
  if (step_ == 1) {
    std::memcpy(out, values, size_t(width_));
    return;
  }
  for (size_t x = 0; x < size_t(width_); ++x) out[x * step_] = values[x];
}

void PlaneSink::putRgb(int32_t x, int32_t line, uint8_t r, uint8_t g, uint8_t b) {
  // store() checks no bounds, so x is tested here; x equal to width_ would land on the first pixel
  // of the next line.
  if (!lineOk(line) || x < 0 || x >= width_) return;
  store(size_t(line) * size_t(width_) + size_t(x), r, g, b);
}

// ---- writers -----------------------------------------------------------------

namespace {

// Reads planes laid out without padding, width samples per line, and writes width * 3 bytes to
// row. The line number is not checked.
void fillRow(const WriteRequest& request, int32_t line, const uint8_t* first,
             const uint8_t* second, const uint8_t* third, uint8_t* row) {
  const size_t base = size_t(line) * size_t(request.width);
  for (size_t x = 0; x < size_t(request.width); ++x, row += 3) {
    row[0] = first[base + x];
    row[1] = second[base + x];
    row[2] = third[base + x];
  }
}

}  // namespace

void fillBgrRow(const WriteRequest& request, int32_t line, uint8_t* row) {
  if (request.rows == nullptr) {
    fillRow(request, line, request.blue, request.green, request.red, row);
    return;
  }
  (*request.rows)(line, row);
  // The callback's first and third bytes are swapped in place, turning red, green, blue into blue,
  // green, red.
  for (size_t x = 0; x < size_t(request.width); ++x, row += 3) std::swap(row[0], row[2]);
}

void fillRgbRow(const WriteRequest& request, int32_t line, uint8_t* row) {
  // With planes the row is interleaved here; otherwise the callback's bytes are passed on
  // unchanged.
  if (request.rows == nullptr) {
    fillRow(request, line, request.red, request.green, request.blue, row);
    return;
  }
  (*request.rows)(line, row);
}

}  // namespace imagefile

// PNG through libpng, format 9 of the list. Read only: the library writes
// BMP.
//
// Every standard colour type and bit depth: grey of 1, 2, 4 and 8 bits and
// a palette of 1, 2, 4 and 8 bits are mapped images (a grey ramp, or the
// PLTE table; an index past it is black); grey of 16 bits and grey with
// alpha a mapped image of 256 greys; RGB and RGBA an RGB image. Sixteen-bit
// samples become v * 255 / 65535 rounded to nearest. Alpha, tRNS included,
// is dropped: a pixel keeps its colour. Adam7 rows are put where each pass
// places them. Ancillary chunks are skipped unread, so gamma, ICC profiles
// and text change nothing and cost no inflating; an animated PNG gives its
// default image (the IDAT chunks), its frame chunks being ancillary.
//
// Bad input: the size is checked from IHDR before libpng sees the file; a
// checksum mismatch in any chunk, a zlib stream libpng cannot inflate,
// image data too short or too long for IHDR's size, or a file that ends
// before IEND is malformed (IMAGEFILE_READ_ERROR).
//
// libpng reports errors by calling our error function, which longjmps back
// to the call that entered libpng. As in the JPEG reader, every setjmp
// lives in a function that holds no object with a destructor, and the
// callbacks libpng calls hold none either, so no C++ frame is skipped. The
// libpng records are released by png_destroy_read_struct on every path.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One stored row may take this much; a wider picture (67 million pixels of
// 16-bit RGBA) is refused as too large rather than given a row of gigabytes.
constexpr int64_t kMaxRowBytes = int64_t(512) << 20;

[[noreturn]] void errorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void silentWarning(png_structp, png_const_charp) {}

void readInput(png_structp png, png_bytep data, size_t length) {
  InputFile* file = static_cast<InputFile*>(png_get_io_ptr(png));
  if (!file->read(data, length)) png_error(png, "the file ends early");
}

// Reads up to the first IDAT. False on any libpng error.
bool readPngInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_info(png, info);
  return true;
}

// v * 255 / 65535 rounded to nearest; no value falls half-way.
inline uint8_t scale16(const uint8_t* sample) {
  const uint32_t v = (uint32_t(sample[0]) << 8) | sample[1];
  return uint8_t((v * 255 + 32767) / 65535);
}

// What one stored row holds and how to turn it into colours.
struct Layout {
  int colourType;
  int depth;
  const std::vector<Rgb>* table;  // the palette or the grey ramp of a mapped image
  // Bytes of a pixel whose 8-bit samples go in as they are stored (grey,
  // grey + alpha, RGB, RGBA; red first, grey in all three), else 0.
  int storedPixelBytes;
};

// Pixel i of a stored row.
inline Rgb pixelOf(const Layout& layout, const uint8_t* row, size_t i) {
  const int depth = layout.depth;
  switch (layout.colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: {
      const size_t index = depth == 16 ? scale16(row + 2 * i) : packedIndex(row, i, depth);
      return index < layout.table->size() ? (*layout.table)[index] : Rgb{0, 0, 0};
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
      const uint8_t v = depth == 16 ? scale16(row + 4 * i) : row[2 * i];
      return Rgb{v, v, v};
    }
    case PNG_COLOR_TYPE_RGB:
      if (depth == 16) return Rgb{scale16(row + 6 * i), scale16(row + 6 * i + 2), scale16(row + 6 * i + 4)};
      return Rgb{row[3 * i], row[3 * i + 1], row[3 * i + 2]};
    default:  // RGBA
      if (depth == 16) return Rgb{scale16(row + 8 * i), scale16(row + 8 * i + 2), scale16(row + 8 * i + 4)};
      return Rgb{row[4 * i], row[4 * i + 1], row[4 * i + 2]};
  }
}

// Decodes every pass's rows into the sink (top row first), then reads the
// chunks after the image data up to IEND. `row` holds one stored row.
ImageFileResult decodePng(png_structp png, png_infop info, const Layout* layout, uint8_t* row,
                          PlaneSink* sink) {
  if (setjmp(png_jmpbuf(png)) != 0) return IMAGEFILE_READ_ERROR;
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  // Without interlace handling libpng hands out each pass's reduced rows in
  // turn, skipping empty passes, so no whole-picture buffer is needed.
  const int passes = interlaced ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
    const uint32_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    if (columns == 0 || rows == 0) continue;
    for (uint32_t r = 0; r < rows; ++r) {
      png_read_row(png, row, nullptr);
      const uint32_t y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
      const int32_t line = sink->height() - 1 - int32_t(y);
      if (layout->storedPixelBytes > 0 && !interlaced) {
        sink->putPixelLine(line, row, layout->storedPixelBytes, 0, layout->storedPixelBytes > 2 ? 1 : 0,
                           layout->storedPixelBytes > 2 ? 2 : 0);
        continue;
      }
      for (uint32_t i = 0; i < columns; ++i) {
        const uint32_t x = interlaced ? PNG_COL_FROM_PASS_COL(i, pass) : i;
        const Rgb c = pixelOf(*layout, row, i);
        sink->putRgb(int32_t(x), line, c.r, c.g, c.b);
      }
    }
  }
  png_read_end(png, nullptr);
  return IMAGEFILE_OK;
}

class PngReader : public FormatReader {
 public:
  explicit PngReader(InputFile* file) : file_(file) {}
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
  }

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t signature[8];
    if (!file_->read(signature, 8) || std::memcmp(signature, kSignature, 8) != 0) {
      return IMAGEFILE_UNKNOWN;
    }
    // IHDR comes first: its size is checked before libpng allocates anything
    // or inflates a byte.
    uint32_t length = 0, type = 0, width = 0, height = 0;
    if (!file_->readU32BE(&length) || !file_->readU32BE(&type) || length != 13 ||
        type != 0x49484452u /* IHDR */ || !file_->readU32BE(&width) ||
        !file_->readU32BE(&height)) {
      return IMAGEFILE_READ_ERROR;
    }
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;

    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorExit, silentWarning);
    if (png_ == nullptr) return IMAGEFILE_READ_ERROR;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr || !file_->seek(8)) return IMAGEFILE_READ_ERROR;
    png_set_read_fn(png_, file_, readInput);
    png_set_sig_bytes(png_, 8);
    // Our own size limit holds, not libpng's default of a million a side.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Ancillary chunks, tRNS too, are skipped unread (their checksums
    // still checked); only IHDR, PLTE, IDAT and IEND are decoded.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kTrns[] = {'t', 'R', 'N', 'S', '\0'};
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kTrns, 1);
    // A damaged chunk, ancillary or not, is a damaged file; so is what
    // libpng would only warn about, such as extra image data or a bad
    // Adler-32 at the end of the zlib stream.
    png_set_crc_action(png_, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png_, 0);
    // An index past the palette is black, as in the other formats.
    png_set_check_for_invalid_index(png_, 0);
    if (!readPngInfo(png_, info_)) return IMAGEFILE_READ_ERROR;
    if (png_get_image_width(png_, info_) != width || png_get_image_height(png_, info_) != height) {
      return IMAGEFILE_READ_ERROR;
    }

    layout_.colourType = png_get_color_type(png_, info_);
    layout_.depth = png_get_bit_depth(png_, info_);
    layout_.table = &table_;
    const bool direct = layout_.depth == 8 && layout_.colourType != PNG_COLOR_TYPE_PALETTE;
    layout_.storedPixelBytes = direct ? int(png_get_channels(png_, info_)) : 0;
    // libpng has checked IHDR, so the bytes of a stored row follow from the
    // depth and the samples a pixel has; the widest row is checked here.
    const int64_t bitsPerPixel = int64_t(layout_.depth) * png_get_channels(png_, info_);
    int64_t rowBits = 0;
    if (!checkedMul(width, bitsPerPixel, kMaxRowBytes * 8, &rowBits)) {
      return refuse(IMAGEFILE_READ_ERROR,
                    formatText("the image is too large (%u x %u pixels)", width, height));
    }
    rowBytes_ = size_t((rowBits + 7) / 8);

    header->width = int32_t(width);
    header->height = int32_t(height);
    switch (layout_.colourType) {
      case PNG_COLOR_TYPE_PALETTE: {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png_, info_, &palette, &count) == 0 || palette == nullptr) {
          return IMAGEFILE_READ_ERROR;
        }
        table_.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
          table_[size_t(i)] = Rgb{palette[i].red, palette[i].green, palette[i].blue};
        }
        header->kind = IMAGE_KIND_MAPPED;
        header->colours = count;
        break;
      }
      case PNG_COLOR_TYPE_GRAY:
        table_ = greyRamp(layout_.depth == 16 ? 256 : 1 << layout_.depth);
        header->kind = IMAGE_KIND_MAPPED;
        header->colours = int32_t(table_.size());
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        header->kind = IMAGE_KIND_MAPPED;
        header->colours = 256;
        break;
      default:
        header->kind = IMAGE_KIND_RGB;
        header->colours = 0;
        break;
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    std::vector<uint8_t> row;
    try {
      row.resize(rowBytes_);
    } catch (const std::bad_alloc&) {
      return refuse(IMAGEFILE_READ_ERROR, "not enough memory to read the image");
    }
    return decodePng(png_, info_, &layout_, row.data(), sink);
  }

 private:
  InputFile* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  Layout layout_{};
  std::vector<Rgb> table_;
  size_t rowBytes_ = 0;
};

std::unique_ptr<FormatReader> newPngReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new PngReader(file));
}

}  // namespace

const FormatDriver& pngDriver() {
  static const FormatDriver driver = {"PNG", newPngReader, nullptr, nullptr, false};
  return driver;
}

}  // namespace imagefile

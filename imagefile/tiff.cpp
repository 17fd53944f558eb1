// TIFF through libtiff. libtiff reads and writes through our own callbacks
// (the library's InputFile when reading, the output stream when writing) and
// never prints: every handle gets silent error and warning handlers, and the
// process-wide handlers are silenced too for the few messages libtiff emits
// before a handle exists.
//
// Read: unsigned-integer samples, contiguous planes; one sample of 1, 4 or 8
// bits (grey, either polarity, or palette) is a mapped image, three 8-bit
// samples (RGB) an RGB image, anything else IMAGEFILE_UNSUPPORTED; a codec
// libtiff was built without is IMAGEFILE_COMPRESSION. Rows are stored top row first.
// Write: three 8-bit samples, uncompressed, PackBits (256) or LZW (512).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagefile/format.h"

// After the library's headers: tiff.h defines COMPRESSION_NONE as a macro
// (TIFF's own value 1), so below it names TIFF's codec and the library's
// "no compression" request is kRequestNone.
#include <tiffio.h>

namespace imagefile {
namespace {

// COMPRESSION_NONE expands to 1 here, so comparing a request of 0 with it would refuse plain
// uncompressed writing.
constexpr int kRequestNone = 0;

// One allocation libtiff may make for a strip or tile; a header that asks
// for more is malformed as far as we are concerned.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(512) << 20;

int silentHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // handled: nothing reaches the process-wide handlers
}

void silenceGlobalHandlers() {
  // The static initialiser runs once, even with several threads opening files. It changes libtiff
  // for the whole process, so other users of libtiff in the same program lose their default
  // messages as well.
  static const bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    return true;
  }();
  (void)done;
}

// Opens with silent handlers and the allocation cap; null on failure.
TIFF* openTiff(const char* mode, thandle_t handle, TIFFReadWriteProc readProc,
               TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc,
               TIFFSizeProc sizeProc) {
  silenceGlobalHandlers();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, silentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, silentHandler, nullptr);
  // Caps a single allocation at 512 MiB (512 << 20 bytes), so a forged or corrupt size field makes
  // libtiff fail instead of asking for huge memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAlloc);
  // The map callback returns 0, meaning "not mapped", which sends libtiff to the read callback;
  // the unmap callback then has nothing to do.
  TIFF* tif = TIFFClientOpenExt(
      "tiff", mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc,
      [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {}, options);
  // libtiff has taken over the settings by now, so the options are released whether or not the
  // open succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

// ---- reading ---------------------------------------------------------------

InputFile* inputOf(thandle_t handle) { return static_cast<InputFile*>(handle); }

tmsize_t inputRead(thandle_t handle, void* buffer, tmsize_t size) {
  InputFile* file = inputOf(handle);
  if (size <= 0) return 0;
  // Clamps the request to what is left, so the end of the file shows up as a short count, not as
  // an error: asking for 100 bytes with 30 left reads and returns 30. libtiff compares the count
  // with its request. -1 is kept for a failed read.
  uint64_t n = uint64_t(size);
  if (n > file->remaining()) n = file->remaining();
  if (!file->read(buffer, size_t(n))) return -1;
  return tmsize_t(n);
}

// Reading handles are never written to; libtiff merely requires a callback, and this one reports
// failure.
tmsize_t inputWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t inputSeek(thandle_t handle, toff_t offset, int whence) {
  InputFile* file = inputOf(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->tell();
  else if (whence == SEEK_END) base = file->size();
  else if (whence != SEEK_SET) return toff_t(-1);
  // toff_t is unsigned, so the sum could wrap round to a small, valid-looking position. With a
  // base of 100 the largest accepted offset is UINT64_MAX - 100.
  if (offset > UINT64_MAX - base) return toff_t(-1);
  const uint64_t target = base + offset;
  // Past the end only happens for malformed offsets; reads there fail.
  if (!file->seek(target)) return toff_t(-1);
  return target;
}

int inputClose(thandle_t) { return 0; }  // the library owns the InputFile

toff_t inputSize(thandle_t handle) { return inputOf(handle)->size(); }

// The version number must be in the byte order that the first two letters announce: 42 for classic
// TIFF, 43 for BigTIFF. So I I 42 0 and M M 0 42 match, but I M 42 0 does not.
bool hasTiffSignature(const uint8_t b[4]) {
  const bool little = b[0] == 'I' && b[1] == 'I' && b[3] == 0 && (b[2] == 42 || b[2] == 43);
  const bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return little || big;
}

std::string colourModelName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    default: return formatText("photometric %u", photometric);
  }
}

// readHeader must return IMAGEFILE_OK before decode is called: it opens the handle and sets the
// size, depth and colour model that decode uses without checking again. Pixels are then pulled
// strip by strip or tile by tile into the sink.
class TiffReader : public FormatReader {
 public:
  explicit TiffReader(InputFile* file) : file_(file) {}
  ~TiffReader() override {
    // The handle is still null when the signature did not match or the open failed. TIFFClose ends
    // in inputClose, which leaves the InputFile open for its owner.
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t magic[4];
    // A file shorter than four bytes is also "unknown", leaving it to other formats. Once the
    // signature matches, TIFF owns the file and later failures are read errors or refusals.
    if (!file_->read(magic, 4) || !hasTiffSignature(magic)) return IMAGEFILE_UNKNOWN;
    // The signature check has consumed four bytes, and libtiff expects to read its header from the
    // start.
    if (!file_->seek(0)) return IMAGEFILE_READ_ERROR;
    // "m" turns memory mapping off, so the data arrives through inputRead. Opening also reads the
    // first directory, which is why a broken one already gives null here.
    tif_ = openTiff("rm", file_, inputRead, inputWrite, inputSeek, inputClose, inputSize);
    if (tif_ == nullptr) return IMAGEFILE_READ_ERROR;

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) || !checkSize(width, height)) {
      return IMAGEFILE_READ_ERROR;
    }
    width_ = int32_t(width);
    height_ = int32_t(height);
    header->width = width_;
    header->height = height_;

    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    // For an absent tag libtiff supplies the TIFF default, such as one sample of 1 bit, so the
    // results need no check. The colour model has no default and is fetched with the plain call
    // below.
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    const bool hasPhotometric = TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric_) == 1;
    bits_ = bits;

    // Reported even when the variant is refused.
    if (samples == 1) {
      header->kind = IMAGE_KIND_MAPPED;
      // 4 bits give 1 << 4 = 16 colours. Depths beyond 8 bits, which are refused further down,
      // report 0.
      header->colours = bits >= 1 && bits <= 8 ? int32_t(1) << bits : 0;
    } else {
      header->kind = IMAGE_KIND_RGB;
      header->colours = 0;
    }

    // The checks from here on run in a fixed order and the first failure supplies the message. A
    // 16-bit planar RGB file is therefore refused for its planes, not for its depth.
    if (!hasPhotometric) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    "TIFF without a colour model (photometric tag) is not supported");
    }
    if (format != SAMPLEFORMAT_UINT) {
      const char* what = format == SAMPLEFORMAT_INT      ? "signed integer"
                         : format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                                                         : "complex or untyped";
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("TIFF with %s samples is not supported", what));
    }
    if (planar != PLANARCONFIG_CONTIG) {
      return refuse(IMAGEFILE_UNSUPPORTED, "TIFF with separate colour planes is not supported");
    }
    const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK ||
                      photometric_ == PHOTOMETRIC_MINISWHITE;
    const bool rgb = photometric_ == PHOTOMETRIC_RGB;
    if (!grey && !rgb && photometric_ != PHOTOMETRIC_PALETTE) {
      return refuse(IMAGEFILE_UNSUPPORTED, "TIFF in the " + colourModelName(photometric_) +
                                               " colour model is not supported");
    }
    // Extra samples such as alpha are refused here: RGB with alpha has 4 samples, grey with alpha
    // 2.
    if (samples != (rgb ? 3 : 1)) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("TIFF with %u samples per pixel is not supported", samples));
    }
    mapped_ = !rgb;
    if (rgb ? bits != 8 : (bits != 1 && bits != 4 && bits != 8)) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("TIFF with %u bits per sample is not supported", bits));
    }
    if (!TIFFIsCODECConfigured(compression)) {
      // A scheme libtiff knows but was built without still has an entry with a name. An unknown
      // number, such as 12345, has none and is reported as a number.
      const TIFFCodec* codec = TIFFFindCODEC(compression);
      return refuse(
          IMAGEFILE_COMPRESSION,
          codec != nullptr
              ? formatText("TIFF with %s compression is not supported", codec->name)
              : formatText("TIFF with compression type %u is not supported", compression));
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    // The palette goes to the sink before any pixel, and a missing colour map ends the load before
    // decoding starts.
    if (mapped_ && !setPalette(sink)) return IMAGEFILE_READ_ERROR;
    return TIFFIsTiled(tif_) ? decodeTiles(sink) : decodeStrips(sink);
  }

 private:
  bool setPalette(PlaneSink* sink) {
    // bits_ is 1, 4 or 8 once readHeader has accepted the file, so n is 2, 16 or 256.
    const int n = 1 << bits_;
    if (photometric_ != PHOTOMETRIC_PALETTE) {
      // Grey indices are passed on as stored; the polarity is expressed in the palette alone, so
      // the decoding loops need no inversion.
      sink->setPalette(greyRamp(n, photometric_ == PHOTOMETRIC_MINISWHITE));
      return true;
    }
    // libtiff hands out 1 << bits entries of 16 bits each.
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // The three arrays belong to libtiff and live with the handle; they must not be freed here.
    if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
    std::vector<Rgb> table(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // Keeps the high byte of each 16-bit value: 0xFFFF becomes 255 and 0x8000 becomes 128.
      table[size_t(i)] = Rgb{uint8_t(r[i] >> 8), uint8_t(g[i] >> 8), uint8_t(b[i] >> 8)};
    }
    sink->setPalette(table);
    return true;
  }

  // Bytes one row of `pixels` samples needs.
  int64_t rowBytes(int64_t pixels) const {
    // Packed rows are rounded up to whole bytes: 23 pixels take 3 bytes at 1 bit and 12 at 4 bits,
    // against 69 for RGB. The 64-bit type keeps the product from overflowing.
    return mapped_ ? (pixels * bits_ + 7) / 8 : pixels * 3;
  }

  ImageFileResult decodeStrips(PlaneSink* sink) {
    const int64_t need = rowBytes(width_);
    const int64_t have = int64_t(TIFFScanlineSize64(tif_));
    // The row buffer is sized by libtiff's own figure but read by ours, so libtiff's must be at
    // least as large; otherwise unpacking would run past the buffer.
    if (have < need || have > kMaxTiffAlloc) return IMAGEFILE_READ_ERROR;
    std::vector<uint8_t> row(static_cast<size_t>(have));
    std::vector<uint8_t> indices(mapped_ ? size_t(width_) : 0);
    for (int32_t k = 0; k < height_; ++k) {
      // Rows are requested in ascending order, as compressed strips can only be decoded forwards.
      // A failure ends the load even though earlier lines have already reached the sink.
      if (TIFFReadScanline(tif_, row.data(), uint32_t(k), 0) < 0) return IMAGEFILE_READ_ERROR;
      const int32_t line = height_ - 1 - k;
      if (mapped_) {
        unpackIndices(row.data(), bits_, width_, indices.data());
        sink->putIndexLine(line, indices.data());
      } else {
        sink->putRgbLine(line, row.data());
      }
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decodeTiles(PlaneSink* sink) {
    uint32_t tileWidth = 0, tileLength = 0;
    if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength) || tileWidth == 0 ||
        tileLength == 0) {
      return IMAGEFILE_READ_ERROR;
    }
    const int64_t tileRow = int64_t(TIFFTileRowSize64(tif_));
    const int64_t tileSize = int64_t(TIFFTileSize64(tif_));
    int64_t needed = 0;
    // Tiles may overhang the image (a small picture in one 256 x 256 tile),
    // but one tile far larger than the whole picture is a broken header.
    const int64_t tileLimit =
        std::min<int64_t>(kMaxTiffAlloc, std::max<int64_t>(rowBytes(width_) * height_ * 4, 1 << 24));
    // Each row must hold tileWidth pixels and the tile tileLength such rows, or the copy loops
    // would leave the buffer. The limit is four times the picture, but at least 16 MiB: a 23 x 13
    // RGB picture needs only 3588 bytes by the first rule, yet a 256 x 256 tile of 196608 bytes
    // passes.
    if (tileRow < rowBytes(tileWidth) || tileSize > tileLimit ||
        !checkedMul(tileRow, tileLength, tileLimit, &needed) || tileSize < needed) {
      return IMAGEFILE_READ_ERROR;
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    for (uint32_t ty = 0; ty < uint32_t(height_); ty += tileLength) {
      for (uint32_t tx = 0; tx < uint32_t(width_); tx += tileWidth) {
        if (TIFFReadTile(tif_, tile.data(), tx, ty, 0, 0) < 0) return IMAGEFILE_READ_ERROR;
        // Edge tiles are padded; only the part inside the image is used.
        const uint32_t columns = std::min<uint32_t>(tileWidth, uint32_t(width_) - tx);
        // With tiles 16 rows high and a picture of 13, only 13 rows are copied; without this, line
        // below would turn negative.
        const uint32_t rows = std::min<uint32_t>(tileLength, uint32_t(height_) - ty);
        for (uint32_t r = 0; r < rows; ++r) {
          // Rows lie tileRow bytes apart even in an edge tile, because libtiff returns the padding
          // too.
          const uint8_t* src = tile.data() + size_t(r) * size_t(tileRow);
          const int32_t line = height_ - 1 - int32_t(ty + r);
          for (uint32_t c = 0; c < columns; ++c) {
            const int32_t x = int32_t(tx + c);
            if (mapped_) {
              // The index is looked up by c, the column within the tile, whereas the sink gets x,
              // the column within the picture.
              sink->putIndex(x, line, packedIndex(src, c, bits_));
            } else {
              sink->putRgb(x, line, src[3 * c], src[3 * c + 1], src[3 * c + 2]);
            }
          }
        }
      }
    }
    return IMAGEFILE_OK;
  }

  // Borrowed; libtiff's callbacks use it as their handle, so it must outlive tif_.
  InputFile* file_;
  // Owned; null until readHeader has opened it.
  TIFF* tif_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // Stored before the depth is checked, so it may hold a refused value if readHeader failed.
  int bits_ = 0;
  uint16_t photometric_ = 0;
  // True for grey and palette images; selects between index and RGB output.
  bool mapped_ = false;
};

std::unique_ptr<FormatReader> newTiffReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new TiffReader(file));
}

// ---- writing ---------------------------------------------------------------

std::FILE* streamOf(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t streamRead(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return tmsize_t(std::fread(buffer, 1, size_t(size), streamOf(handle)));
}

tmsize_t streamWrite(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  // A short count, for instance on a full disk, tells libtiff that the write failed.
  return tmsize_t(std::fwrite(buffer, 1, size_t(size), streamOf(handle)));
}

toff_t streamSeek(thandle_t handle, toff_t offset, int whence) {
  std::FILE* stream = streamOf(handle);
  // off_t is signed, so an offset above INT64_MAX would turn negative in the cast.
  if (offset > toff_t(INT64_MAX)) return toff_t(-1);
  if (fseeko(stream, off_t(offset), whence) != 0) return toff_t(-1);
  // The new position is asked from the stream, since with SEEK_CUR or SEEK_END it differs from the
  // offset passed in.
  const off_t at = ftello(stream);
  return at < 0 ? toff_t(-1) : toff_t(at);
}

int streamClose(thandle_t) { return 0; }  // the OutputFile closes the stream

toff_t streamSize(thandle_t handle) {
  std::FILE* stream = streamOf(handle);
  // fstat sees only what has left the stream's buffer; without the flush the size would come out
  // too small.
  std::fflush(stream);
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || info.st_size < 0) return 0;
  return toff_t(info.st_size);
}

ImageFileResult canWriteTiff(const WriteRequest& request) {
  // The two codes are alternatives, not flags: 0x300, which is 256 + 512, matches neither and is
  // refused. Compression is tested first, so it decides the result when the size is bad as well.
  if (request.compression != kRequestNone && request.compression != COMPRESSION_256 &&
      request.compression != COMPRESSION_512) {
    return IMAGEFILE_COMPRESSION;
  }
  if (request.width <= 0 || request.height <= 0) return IMAGEFILE_UNSUPPORTED;
  return IMAGEFILE_OK;
}

ImageFileResult writeTiff(OutputFile* file, const WriteRequest& request) {
  std::FILE* stream = file->stream();
  if (stream == nullptr) return IMAGEFILE_WRITE_ERROR;
  TIFF* tif = openTiff("w", stream, streamRead, streamWrite, streamSeek, streamClose, streamSize);
  if (tif == nullptr) return IMAGEFILE_WRITE_ERROR;
  const uint16_t compression = request.compression == COMPRESSION_256   ? COMPRESSION_PACKBITS
                               : request.compression == COMPRESSION_512 ? COMPRESSION_LZW
                                                                        : COMPRESSION_NONE;
  const uint32_t width = uint32_t(request.width);
  const uint32_t height = uint32_t(request.height);
  // The order matters: && evaluates from left to right, and TIFFDefaultStripSize works out the
  // rows per strip from the width, depth, sample count and compression set before it.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (ok) {
    std::vector<uint8_t> row(size_t(width) * 3);
    // The top row (plane line height - 1) is stored first.
    for (uint32_t k = 0; ok && k < height; ++k) {
      fillRgbRow(request, int32_t(height - 1 - k), row.data());
      ok = TIFFWriteScanline(tif, row.data(), k, 0) == 1;
    }
  }
  // Forces out the pending strip and the directory while a failure can still be seen; TIFFClose
  // returns nothing.
  ok = ok && TIFFFlush(tif) == 1;
  // Runs after failures too, as the handle must be released either way; the stream stays open.
  TIFFClose(tif);
  // ferror adds write errors that the stream recorded but no libtiff call returned.
  if (!ok || std::ferror(stream)) return IMAGEFILE_WRITE_ERROR;
  return IMAGEFILE_OK;
}

}  // namespace

const FormatDriver& tiffDriver() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const FormatDriver driver{"TIFF", newTiffReader, canWriteTiff, writeTiff, true};
  return driver;
}

}  // namespace imagefile

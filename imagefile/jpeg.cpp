// JPEG through libjpeg (6b interface). libjpeg reports errors by calling
// error_exit, which must not return: ours longjmps back to the call that
// entered libjpeg. Every setjmp lives in a function that holds no object
// with a destructor, and the callbacks libjpeg calls (source, destination,
// error) hold none either, so no C++ frame is ever skipped by a longjmp.
// All libjpeg state lives in plain records allocated before the setjmp and
// released by jpeg_destroy_* on every path, which frees libjpeg's pools.
//
// Read: one component is a mapped image with a 256-entry grey ramp, YCbCr or
// RGB an RGB image (libjpeg converts to RGB), CMYK and the rest 5. Rows are
// stored top row first. Write: three components at quality 100 without
// chroma subsampling, only on a compression request of 256 or 512.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h expects size_t and FILE to be declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr size_t kBufferSize = 4096;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void silentOutput(j_common_ptr) {}
// Warnings are not printed. One is an error for us: entropy data that runs
// into a marker before the rows it owes are decoded is a file that ends
// early (libjpeg would fill the missing rows with grey).
void silentEmit(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) errorExit(cinfo);
}

void installErrorManager(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = errorExit;
  err->pub.output_message = silentOutput;
  err->pub.emit_message = silentEmit;
}

// ---- reading ---------------------------------------------------------------

struct Source {
  jpeg_source_mgr pub;
  InputFile* file;
  JOCTET buffer[kBufferSize];
};

void initSource(j_decompress_ptr) {}

// A file that ends before libjpeg has what it needs is an error, not the
// fake end-of-image marker the stock stdio source inserts.
boolean fillInput(j_decompress_ptr cinfo) {
  Source* src = reinterpret_cast<Source*>(cinfo->src);
  uint64_t n = src->file->remaining();
  if (n > kBufferSize) n = kBufferSize;
  if (n == 0 || !src->file->read(src->buffer, size_t(n))) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(n);
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  Source* src = reinterpret_cast<Source*>(cinfo->src);
  if (count <= 0) return;
  const size_t n = size_t(count);
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  if (!src->file->skip(n - src->pub.bytes_in_buffer)) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->pub.bytes_in_buffer = 0;
}

void termSource(j_decompress_ptr) {}

// Everything one decode needs, in one plain record.
struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Source src;
};

// Creates the decompressor and reads the header. False on any libjpeg error.
bool readJpegHeader(Decoder* d) {
  if (setjmp(d->err.jump) != 0) return false;
  jpeg_create_decompress(&d->cinfo);
  d->cinfo.src = &d->src.pub;
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

// Decodes every row into the sink, top row first. IMAGEFILE_OK or
// IMAGEFILE_READ_ERROR.
ImageFileResult decodeJpeg(Decoder* d, PlaneSink* sink, bool grey) {
  if (setjmp(d->err.jump) != 0) return IMAGEFILE_READ_ERROR;
  j_decompress_ptr cinfo = &d->cinfo;
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(cinfo);
  const int components = grey ? 1 : 3;
  if (cinfo->output_width != JDIMENSION(sink->width()) ||
      cinfo->output_height != JDIMENSION(sink->height()) ||
      cinfo->output_components != components) {
    return IMAGEFILE_READ_ERROR;
  }
  // From libjpeg's own pool: jpeg_destroy_decompress frees it on every path.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                               JPOOL_IMAGE,
                                               cinfo->output_width * JDIMENSION(components), 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const int32_t k = int32_t(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, row, 1) != 1) return IMAGEFILE_READ_ERROR;
    const int32_t line = sink->height() - 1 - k;
    if (grey) {
      sink->putIndexLine(line, row[0]);
    } else {
      sink->putRgbLine(line, row[0]);
    }
  }
  // Every row is in; what follows the last scan (the end marker, trailing
  // bytes) is not needed, so jpeg_finish_decompress is not called.
  return IMAGEFILE_OK;
}

class JpegReader : public FormatReader {
 public:
  explicit JpegReader(InputFile* file) : file_(file) {}
  ~JpegReader() override {
    if (decoder_ != nullptr) {
      jpeg_destroy_decompress(&decoder_->cinfo);
      delete decoder_;
    }
  }

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t magic[2];
    if (!file_->read(magic, 2) || magic[0] != 0xFF || magic[1] != 0xD8) return IMAGEFILE_UNKNOWN;
    if (!file_->seek(0)) return IMAGEFILE_READ_ERROR;
    decoder_ = new Decoder();  // value-initialised: zeroed
    installErrorManager(&decoder_->err);
    decoder_->cinfo.err = &decoder_->err.pub;
    decoder_->src.file = file_;
    decoder_->src.pub.init_source = initSource;
    decoder_->src.pub.fill_input_buffer = fillInput;
    decoder_->src.pub.skip_input_data = skipInput;
    decoder_->src.pub.resync_to_restart = jpeg_resync_to_restart;
    decoder_->src.pub.term_source = termSource;
    // Only a header libjpeg accepts makes the file a JPEG file; one it
    // refuses after the start marker is noted for the message.
    if (!readJpegHeader(decoder_)) return refuse(IMAGEFILE_UNKNOWN, headerNote());

    const jpeg_decompress_struct& cinfo = decoder_->cinfo;
    if (!checkSize(cinfo.image_width, cinfo.image_height)) return IMAGEFILE_READ_ERROR;
    header->width = int32_t(cinfo.image_width);
    header->height = int32_t(cinfo.image_height);
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1) {
      grey_ = true;
      header->kind = IMAGE_KIND_MAPPED;
      header->colours = 256;
      return IMAGEFILE_OK;
    }
    header->kind = IMAGE_KIND_RGB;
    header->colours = 0;
    if ((cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) &&
        cinfo.num_components == 3) {
      return IMAGEFILE_OK;
    }
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
      return refuse(IMAGEFILE_UNSUPPORTED, "JPEG in the CMYK colour model is not supported");
    }
    return refuse(
        IMAGEFILE_UNSUPPORTED,
        formatText("JPEG with %d colour components is not supported", cinfo.num_components));
  }

  ImageFileResult decode(PlaneSink* sink) override {
    if (grey_) sink->setPalette(greyRamp(256));
    return decodeJpeg(decoder_, sink, grey_);
  }

 private:
  std::string headerNote() const {
    const jpeg_decompress_struct& cinfo = decoder_->cinfo;
    switch (decoder_->err.pub.msg_code) {
      case JERR_BAD_PRECISION:
        return formatText("JPEG with %d-bit samples is not supported", cinfo.data_precision);
      case JERR_SOF_UNSUPPORTED:
        return "JPEG with lossless or hierarchical coding is not supported";
      default: return "the file is damaged or ends early";
    }
  }

  InputFile* file_;
  Decoder* decoder_ = nullptr;
  bool grey_ = false;
};

std::unique_ptr<FormatReader> newJpegReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new JpegReader(file));
}

// ---- writing ---------------------------------------------------------------

struct Destination {
  jpeg_destination_mgr pub;
  OutputFile* file;
  JOCTET buffer[kBufferSize];
};

void initDestination(j_compress_ptr cinfo) {
  Destination* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kBufferSize;
}

boolean emptyOutput(j_compress_ptr cinfo) {
  Destination* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!dest->file->write(dest->buffer, kBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  Destination* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t used = kBufferSize - dest->pub.free_in_buffer;
  if (used > 0 && !dest->file->write(dest->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
};

// Any libjpeg error while writing ends as a failed write.
ImageFileResult encodeJpeg(Encoder* e, const WriteRequest* request) {
  if (setjmp(e->err.jump) != 0) return IMAGEFILE_WRITE_ERROR;
  j_compress_ptr cinfo = &e->cinfo;
  jpeg_create_compress(cinfo);
  cinfo->dest = &e->dest.pub;
  cinfo->image_width = JDIMENSION(request->width);
  cinfo->image_height = JDIMENSION(request->height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, 100, TRUE);
  // No chroma subsampling: at quality 100 the caller wants the colours
  // back, and halving the chroma resolution smears saturated edges.
  for (int c = 0; c < cinfo->num_components; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                               JPOOL_IMAGE, cinfo->image_width * 3, 1);
  // The top row (plane line height - 1) is stored first.
  while (cinfo->next_scanline < cinfo->image_height) {
    fillRgbRow(*request, request->height - 1 - int32_t(cinfo->next_scanline), row[0]);
    jpeg_write_scanlines(cinfo, row, 1);
  }
  jpeg_finish_compress(cinfo);
  return IMAGEFILE_OK;
}

ImageFileResult canWriteJpeg(const WriteRequest& request) {
  if (request.compression != COMPRESSION_256 && request.compression != COMPRESSION_512) {
    return IMAGEFILE_COMPRESSION;
  }
  if (request.width <= 0 || request.height <= 0 || request.width > JPEG_MAX_DIMENSION ||
      request.height > JPEG_MAX_DIMENSION) {
    return IMAGEFILE_UNSUPPORTED;
  }
  return IMAGEFILE_OK;
}

ImageFileResult writeJpeg(OutputFile* file, const WriteRequest& request) {
  Encoder* e = new Encoder();  // value-initialised: zeroed
  installErrorManager(&e->err);
  e->cinfo.err = &e->err.pub;
  e->dest.file = file;
  e->dest.pub.init_destination = initDestination;
  e->dest.pub.empty_output_buffer = emptyOutput;
  e->dest.pub.term_destination = termDestination;
  const ImageFileResult result = encodeJpeg(e, &request);
  jpeg_destroy_compress(&e->cinfo);
  delete e;
  return result;
}

}  // namespace

const FormatDriver& jpegDriver() {
  static const FormatDriver driver{"JPEG", newJpegReader, canWriteJpeg, writeJpeg, true};
  return driver;
}

}  // namespace imagefile

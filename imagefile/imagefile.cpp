#include "imagefile/imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "imagefile/foreign.h"
#include "imagefile/format.h"

namespace imagefile {
namespace {

// Built on first use and kept for the life of the process.
const FormatDriver* const* formatList() {
  static const FormatDriver* const list[FORMAT_COUNT] = {
      &bmpDriver(), &pcxDriver(), &gifDriver(), &tiffDriver(), &sunDriver(),
      &sgiDriver(), &jpegDriver(), &ledDriver(), &tgaDriver(), &pngDriver(),
  };
  return list;
}

// Finds the format of an open file. With acceptAll, IMAGEFILE_OK,
// IMAGEFILE_UNSUPPORTED and IMAGEFILE_COMPRESSION select a format (the
// query); otherwise only IMAGEFILE_OK does (the load). On selection
// *reader holds the driver's reader, positioned after the header. Fills
// status->format and status->reason from the reader that answered, and
// *note from the first that refused the file with a note.
ImageFileResult probe(InputFile* file, bool acceptAll, ImageHeader* header,
                      std::unique_ptr<FormatReader>* reader, ImageFileStatus* status,
                      std::string* note) {
  const FormatDriver* const* list = formatList();
  for (int i = 0; i < FORMAT_COUNT; ++i) {
    if (list[i]->newReader == nullptr) continue;  // not built: IMAGEFILE_UNKNOWN
    if (!file->seek(0)) return IMAGEFILE_READ_ERROR;
    std::unique_ptr<FormatReader> candidate = list[i]->newReader(file);
    ImageHeader h;
    const ImageFileResult result = candidate->readHeader(&h);
    if (result == IMAGEFILE_UNKNOWN) {
      if (note->empty()) *note = candidate->reason();
      continue;
    }
    status->format = i;
    status->reason = candidate->reason();
    if (result == IMAGEFILE_OK ||
        (acceptAll && (result == IMAGEFILE_UNSUPPORTED || result == IMAGEFILE_COMPRESSION))) {
      *header = h;
      *reader = std::move(candidate);
      return IMAGEFILE_OK;
    }
    return result;
  }
  return IMAGEFILE_UNKNOWN;
}

const char kFormatsRead[] =
    "it reads BMP, PCX, GIF, TIFF, Sun raster, SGI, JPEG, LED text, TGA and PNG";

// The signature of a well-known format the list does not hold, or null.
const char* foreignFormatOf(InputFile* file) {
  uint8_t head[kForeignSignatureBytes];
  const size_t size = std::min<uint64_t>(file->size(), sizeof head);
  if (!file->seek(0) || !file->read(head, size)) return nullptr;
  return foreignFormatName(head, size);
}

// Sets the status of a finished call and answers its code. A failure's
// reason is, in this order: a reader's note on a file that is nearly its
// format, the name of a well-known format the file is, what the reader
// that refused it said, or a plain word for the code.
int finish(ImageFileResult code, InputFile* file, const std::string& note,
           ImageFileStatus* status) {
  status->code = code;
  if (code == IMAGEFILE_OK) {
    status->reason.clear();
    return code;
  }
  if (!note.empty()) {
    status->reason = note;
  } else if (const char* foreign = file != nullptr ? foreignFormatOf(file) : nullptr) {
    status->reason = std::string("not a format this tool reads (") + foreign + "); " + kFormatsRead;
  } else if (!status->reason.empty()) {
    // the reader's own words
  } else if (code == IMAGEFILE_UNKNOWN) {
    status->reason = file != nullptr && file->size() == 0
                         ? "the file is empty"
                         : "not an image in a format this tool reads";
  } else if (code == IMAGEFILE_UNSUPPORTED || code == IMAGEFILE_COMPRESSION) {
    status->reason =
        std::string("this kind of ") + imageFormatName(status->format) + " file is not supported";
  } else {
    status->reason = "the file is damaged or ends early";
  }
  return code;
}

int info(const char* name, int32_t* width, int32_t* height, int32_t* kind, int32_t* colours,
         ImageFileStatus* status) {
  *status = ImageFileStatus();
  std::unique_ptr<InputFile> file = InputFile::open(name, &status->reason);
  if (!file) return finish(IMAGEFILE_CANNOT_OPEN, nullptr, std::string(), status);
  ImageHeader header;
  std::unique_ptr<FormatReader> reader;
  std::string note;
  const ImageFileResult result = probe(file.get(), true, &header, &reader, status, &note);
  if (result != IMAGEFILE_OK) return finish(result, file.get(), note, status);
  if (width != nullptr) *width = header.width;
  if (height != nullptr) *height = header.height;
  if (kind != nullptr) *kind = header.kind;
  if (colours != nullptr) *colours = header.colours;
  return finish(IMAGEFILE_OK, file.get(), note, status);
}

int load(const char* name, bool sized, int32_t width, int32_t height, uint8_t* red, uint8_t* green,
         uint8_t* blue, size_t step, ImageFileStatus* status) {
  *status = ImageFileStatus();
  std::unique_ptr<InputFile> file = InputFile::open(name, &status->reason);
  if (!file) return finish(IMAGEFILE_CANNOT_OPEN, nullptr, std::string(), status);
  ImageHeader header;
  std::unique_ptr<FormatReader> reader;
  std::string note;
  ImageFileResult result = probe(file.get(), false, &header, &reader, status, &note);
  if (result == IMAGEFILE_OK && !validImageSize(header.width, header.height)) {
    result = IMAGEFILE_READ_ERROR;
  }
  if (result == IMAGEFILE_OK && sized && (header.width != width || header.height != height)) {
    status->reason = "the file changed while it was read";
    result = IMAGEFILE_READ_ERROR;
  }
  if (result == IMAGEFILE_OK) {
    PlaneSink sink(header.width, header.height, red, green, blue, step);
    result = reader->decode(&sink);
    status->reason = reader->reason();
  }
  return finish(result, file.get(), note, status);
}

std::string folderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return name.substr(0, slash + 1);
}

}  // namespace
}  // namespace imagefile

using namespace imagefile;

int imageFileInfo(const char* name, int32_t* width, int32_t* height, int32_t* kind,
                  int32_t* colours) {
  ImageFileStatus status;
  return info(name, width, height, kind, colours, &status);
}

int imageFileInfo(const char* name, int32_t* width, int32_t* height, int32_t* kind,
                  int32_t* colours, ImageFileStatus* status) {
  ImageFileStatus ignored;
  return info(name, width, height, kind, colours, status != nullptr ? status : &ignored);
}

int loadRgbPlanes(const char* name, uint8_t* red, uint8_t* green, uint8_t* blue) {
  ImageFileStatus status;
  return load(name, false, 0, 0, red, green, blue, 1, &status);
}

int loadRgbPlanesSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                       uint8_t* green, uint8_t* blue) {
  ImageFileStatus status;
  return load(name, true, width, height, red, green, blue, 1, &status);
}

int loadRgbPlanesSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                       uint8_t* green, uint8_t* blue, ImageFileStatus* status) {
  ImageFileStatus ignored;
  return load(name, true, width, height, red, green, blue, 1,
              status != nullptr ? status : &ignored);
}

int loadChannelsSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                      uint8_t* green, uint8_t* blue, size_t step, ImageFileStatus* status) {
  ImageFileStatus ignored;
  if (step < 1) return IMAGEFILE_READ_ERROR;
  return load(name, true, width, height, red, green, blue, step,
              status != nullptr ? status : &ignored);
}

namespace imagefile {
namespace {

// umask can only be read by setting it; two saves at once must not see
// each other's temporary 0.
mode_t currentUmask() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

int save(const FormatDriver& driver, const WriteRequest& request, const char* name) {
  const ImageFileResult allowed = driver.canWrite(request);
  if (allowed != IMAGEFILE_OK) return allowed;
  if (name == nullptr || name[0] == '\0') return IMAGEFILE_CANNOT_OPEN;

  // Write beside the target, then rename over it: the target is either the
  // complete new file or what it was before.
  const std::string target(name);
  std::string temp = folderOf(target) + ".mirtel-XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return IMAGEFILE_CANNOT_OPEN;
  // mkstemp makes the file private; give it the mode a plain create would.
  fchmod(fd, 0666 & ~currentUmask());
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return IMAGEFILE_CANNOT_OPEN;
  }
  std::unique_ptr<OutputFile> out = OutputFile::adopt(stream);
  ImageFileResult result = driver.write(out.get(), request);
  if (!out->close() && result == IMAGEFILE_OK) result = IMAGEFILE_WRITE_ERROR;
  if (result == IMAGEFILE_OK && std::rename(temp.c_str(), name) != 0) {
    result = IMAGEFILE_CANNOT_OPEN;
  }
  if (result != IMAGEFILE_OK) unlink(temp.c_str());
  return result;
}

// The driver of a format value's bits 0-7, or null when it cannot write.
const FormatDriver* writerOf(int format) {
  const int index = format & 0xff;
  if (index >= FORMAT_COUNT) return nullptr;
  const FormatDriver* driver = formatList()[index];
  if (driver->canWrite == nullptr || driver->write == nullptr) return nullptr;
  return driver;
}

}  // namespace
}  // namespace imagefile

int saveRgbPlanes(int32_t width, int32_t height, int format, const uint8_t* red,
                  const uint8_t* green, const uint8_t* blue, const char* name) {
  const FormatDriver* driver = writerOf(format);
  if (driver == nullptr || width < 0 || height < 0) return IMAGEFILE_UNSUPPORTED;
  const WriteRequest request{width, height, format & 0xff00, red, green, blue};
  return save(*driver, request, name);
}

int saveRgbRows(int32_t width, int32_t height, int format, const RowSource& rows,
                const char* name) {
  const FormatDriver* driver = writerOf(format);
  if (driver == nullptr || width < 0 || height < 0) return IMAGEFILE_UNSUPPORTED;
  if (driver->takesRows) {
    WriteRequest request{width, height, format & 0xff00, nullptr, nullptr, nullptr};
    request.rows = &rows;
    return save(*driver, request, name);
  }
  // A writer that takes whole planes gets them made from the rows.
  const size_t count = size_t(width) * size_t(height);
  std::vector<uint8_t> planes;
  std::vector<uint8_t> row(size_t(width) * 3);
  try {
    planes.resize(count * 3);
  } catch (const std::bad_alloc&) {
    return IMAGEFILE_WRITE_ERROR;
  }
  for (int32_t y = 0; y < height; ++y) {
    rows(y, row.data());
    const size_t base = size_t(y) * size_t(width);
    for (size_t x = 0; x < size_t(width); ++x) {
      planes[base + x] = row[3 * x];
      planes[count + base + x] = row[3 * x + 1];
      planes[2 * count + base + x] = row[3 * x + 2];
    }
  }
  const WriteRequest request{width, height, format & 0xff00, planes.data(),
                             planes.data() + count, planes.data() + 2 * count};
  return save(*driver, request, name);
}

const char* imageFormatName(int index) {
  if (index < 0 || index >= FORMAT_COUNT) return nullptr;
  return formatList()[index]->name;
}

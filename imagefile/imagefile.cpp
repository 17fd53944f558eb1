#include "imagefile/imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagefile/format.h"

namespace imagefile {
namespace {

// Built on first use and kept for the life of the process.
const FormatDriver* const* formatList() {
  static const FormatDriver* const list[FORMAT_COUNT] = {
      &bmpDriver(), &pcxDriver(), &gifDriver(), &tiffDriver(), &sunDriver(),
      &sgiDriver(), &jpegDriver(), &ledDriver(), &tgaDriver(),
  };
  return list;
}

// Finds the format of an open file. With acceptAll, IMAGEFILE_OK,
// IMAGEFILE_UNSUPPORTED and IMAGEFILE_COMPRESSION select a format (the
// query); otherwise only IMAGEFILE_OK does (the load). On selection
// *reader holds the driver's reader, positioned after the header.
ImageFileResult probe(InputFile* file, bool acceptAll, ImageHeader* header,
                      std::unique_ptr<FormatReader>* reader) {
  const FormatDriver* const* list = formatList();
  for (int i = 0; i < FORMAT_COUNT; ++i) {
    if (list[i]->newReader == nullptr) continue;  // not built: IMAGEFILE_UNKNOWN
    if (!file->seek(0)) return IMAGEFILE_READ_ERROR;
    std::unique_ptr<FormatReader> candidate = list[i]->newReader(file);
    ImageHeader h;
    const ImageFileResult result = candidate->readHeader(&h);
    if (result == IMAGEFILE_UNKNOWN) continue;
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

ImageFileResult load(const char* name, bool sized, int32_t width, int32_t height, uint8_t* red,
                     uint8_t* green, uint8_t* blue) {
  std::unique_ptr<InputFile> file = InputFile::open(name);
  if (!file) return IMAGEFILE_CANNOT_OPEN;
  ImageHeader header;
  std::unique_ptr<FormatReader> reader;
  const ImageFileResult result = probe(file.get(), false, &header, &reader);
  if (result != IMAGEFILE_OK) return result;
  if (!validImageSize(header.width, header.height)) return IMAGEFILE_READ_ERROR;
  if (sized && (header.width != width || header.height != height)) return IMAGEFILE_READ_ERROR;
  PlaneSink sink(header.width, header.height, red, green, blue);
  return reader->decode(&sink);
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
  std::unique_ptr<InputFile> file = InputFile::open(name);
  if (!file) return IMAGEFILE_CANNOT_OPEN;
  ImageHeader header;
  std::unique_ptr<FormatReader> reader;
  const ImageFileResult result = probe(file.get(), true, &header, &reader);
  if (result != IMAGEFILE_OK) return result;
  if (width != nullptr) *width = header.width;
  if (height != nullptr) *height = header.height;
  if (kind != nullptr) *kind = header.kind;
  if (colours != nullptr) *colours = header.colours;
  return IMAGEFILE_OK;
}

int loadRgbPlanes(const char* name, uint8_t* red, uint8_t* green, uint8_t* blue) {
  return load(name, false, 0, 0, red, green, blue);
}

int loadRgbPlanesSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                       uint8_t* green, uint8_t* blue) {
  return load(name, true, width, height, red, green, blue);
}

int saveRgbPlanes(int32_t width, int32_t height, int format, const uint8_t* red,
                  const uint8_t* green, const uint8_t* blue, const char* name) {
  const int index = format & 0xff;
  const int compression = format & 0xff00;
  if (index >= FORMAT_COUNT || width < 0 || height < 0) return IMAGEFILE_UNSUPPORTED;
  const FormatDriver& driver = *formatList()[index];
  if (driver.canWrite == nullptr || driver.write == nullptr) return IMAGEFILE_UNSUPPORTED;
  const WriteRequest request{width, height, compression, red, green, blue};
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
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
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

const char* imageFormatName(int index) {
  if (index < 0 || index >= FORMAT_COUNT) return nullptr;
  return formatList()[index]->name;
}

// The Python module: numpy arrays in, the tool's own stages in between,
// numpy arrays out. Arrays hold rows top first and Image rows go bottom
// first, so every conversion flips the rows, as reading a BMP file does.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "image/image.h"
#include "image/image_io.h"
#include "segmentation/cutter.h"
#include "segmentation/run.h"
#include "text/messages.h"

namespace py = pybind11;

namespace {

// Raises the exception a failed cut stands for.
[[noreturn]] void raiseCutError(const CutResult& result) {
  const std::string words = errorReason(cutErrorMessage(result));
  if (result.status == CutStatus::NO_MEMORY || result.status == CutStatus::MEMORY_UNAVAILABLE) {
    PyErr_SetString(PyExc_MemoryError, words.c_str());
    throw py::error_already_set();
  }
  throw py::value_error(words);
}

[[noreturn]] void raiseNoMemory() {
  CutResult failed;
  failed.status = CutStatus::NO_MEMORY;
  raiseCutError(failed);
}

// Raises OSError(errno, strerror, path): FileNotFoundError and its kin.
[[noreturn]] void raiseErrno(int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

// A load failed: MemoryError when its pixels found no memory; the errno
// kin of OSError (FileNotFoundError, IsADirectoryError, PermissionError)
// when the file cannot be opened; else OSError with the image-file
// library's reason, in the tool's words.
[[noreturn]] void raiseLoadError(const std::string& path, const LoadStatus& status) {
  if (status.outOfMemory) raiseNoMemory();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) raiseErrno(errno, path);
  if (S_ISDIR(info.st_mode)) raiseErrno(EISDIR, path);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) raiseErrno(errno, path);
  std::fclose(file);
  PyErr_SetString(PyExc_OSError, (path + ": " + status.reason).c_str());
  throw py::error_already_set();
}

// str, bytes or os.PathLike as the bytes the system takes; ValueError for a
// NUL inside.
std::string pathOf(const py::object& path) {
  PyObject* bytes = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &bytes) == 0) throw py::error_already_set();
  const py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(owned);
}

// Runs `work` without the interpreter lock on a thread of its own while
// the calling thread, every 20 ms, runs the signal handlers that are due
// (they run nowhere else while C++ code holds the call): when one raises,
// Ctrl-C's KeyboardInterrupt among them, `cancel` is raised, the work is
// waited for and the exception goes to the caller. Where no thread can be
// started, the work runs on the calling thread and cannot be interrupted.
template <typename Work>
void runInterruptibly(std::atomic<bool>* cancel, const Work& work) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      finished.notify_one();
    });
  } catch (const std::system_error&) {
    py::gil_scoped_release release;
    work();
    return;
  }
  for (;;) {
    bool over;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(lock);
      over = finished.wait_for(hold, std::chrono::milliseconds(20), [&] { return done; });
    }
    if (over) break;
    if (PyErr_CheckSignals() != 0) {
      *cancel = true;
      {
        py::gil_scoped_release release;
        worker.join();
      }
      throw py::error_already_set();
    }
  }
  worker.join();
}

// Any array-like (nested lists, objects with __array_interface__) as an
// array; ndarrays as they are.
py::array asArray(const py::object& object, const char* what) {
  py::array array = py::array::ensure(object);
  if (!array) throw py::type_error(std::string(what) + " must be an array");
  return array;
}

// What an array may hold, per argument.
enum class Pixels { UINT8, UINT8_OR_BOOL };

// Checks an array's dtype and shape: (H, W), (H, W, 3) or (H, W, 4), at
// least one pixel, and small enough for an RGBA Image.
void checkArray(const py::array& array, const char* what, Pixels pixels) {
  const py::dtype dtype = array.dtype();
  const bool isUint8 = dtype.kind() == 'u' && dtype.itemsize() == 1;
  const bool isBool = dtype.kind() == 'b' && dtype.itemsize() == 1;
  if (!isUint8 && !(pixels == Pixels::UINT8_OR_BOOL && isBool)) {
    throw py::value_error(std::string(what) + " must be an array of uint8" +
                          (pixels == Pixels::UINT8_OR_BOOL ? " or bool" : "") + ", not " +
                          dtype.attr("name").cast<std::string>());
  }
  const py::ssize_t ndim = array.ndim();
  if (!(ndim == 2 || (ndim == 3 && (array.shape(2) == 3 || array.shape(2) == 4)))) {
    throw py::value_error(std::string(what) +
                          " must have the shape (H, W), (H, W, 3) or (H, W, 4), not " +
                          py::repr(array.attr("shape")).cast<std::string>());
  }
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  if (height == 0 || width == 0) throw py::value_error(std::string(what) + " has no pixels");
  // The Image record counts its bytes in 32 bits; RGBA is the widest.
  if (width > std::numeric_limits<int32_t>::max() / 4 / height) {
    throw py::value_error(std::string(what) + " of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels is too large: at most " +
                          std::to_string(std::numeric_limits<int32_t>::max() / 4) +
                          " pixels");
  }
}

int32_t channelsOf(const py::array& array) {
  return array.ndim() == 2 ? 1 : int32_t(array.shape(2));
}

// A new Image of the array's pixels with as many channels (1, 3 or 4), read
// through the array's strides, so any layout is taken without a copy of its
// own. Bool pixels become 0 and 255. The array has passed checkArray.
ImagePtr imageFromArray(const py::array& array) {
  const int32_t channels = channelsOf(array);
  const int32_t height = int32_t(array.shape(0)), width = int32_t(array.shape(1));
  const int32_t type = channels == 1 ? IMAGE_LUMINANCE : channels == 3 ? IMAGE_RGB : IMAGE_RGBA;
  ImagePtr image(createImage(type, width, height));
  if (image == nullptr) raiseNoMemory();
  const bool isBool = array.dtype().kind() == 'b';
  const auto* data = static_cast<const uint8_t*>(array.data());
  const py::ssize_t rowStride = array.strides(0), columnStride = array.strides(1);
  const py::ssize_t channelStride = channels == 1 ? 0 : array.strides(2);
  uint8_t* out = image->pixels;
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = data + y * rowStride;
    if (!isBool && columnStride == channels && (channels == 1 || channelStride == 1)) {
      std::memcpy(out, row, size_t(width) * size_t(channels));
      out += size_t(width) * size_t(channels);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pixel = row + x * columnStride;
      for (int32_t c = 0; c < channels; ++c) {
        const uint8_t value = pixel[c * channelStride];
        *out++ = isBool ? (value != 0 ? 255 : 0) : value;
      }
    }
  }
  return image;
}

// An Image of at least three channels: grey pixels as R = G = B, what a
// grey picture loads as from a file.
ImagePtr colourImageFromArray(const py::array& array) {
  ImagePtr image = imageFromArray(array);
  if (image->channels == 1) {
    image.reset(expandGreyToRgba(image.get()));
    if (image == nullptr) raiseNoMemory();
  }
  return image;
}

// An array of the Image's rows top first, of its first `channels` channels
// ((H, W) for one), each byte passed through `convert`.
template <typename T, typename Convert>
py::array_t<T> arrayFromImage(const Image* image, int32_t channels, Convert convert) {
  const py::ssize_t height = image->height, width = image->width;
  py::array_t<T> array(channels == 1 ? std::vector<py::ssize_t>{height, width}
                                     : std::vector<py::ssize_t>{height, width, py::ssize_t(channels)});
  T* out = array.mutable_data();
  const size_t step = size_t(image->channels);
  for (py::ssize_t y = height - 1; y >= 0; --y) {
    const uint8_t* in = image->pixels + size_t(y) * size_t(width) * step;
    for (py::ssize_t x = 0; x < width; ++x, in += step) {
      for (int32_t c = 0; c < channels; ++c) *out++ = convert(in[c]);
    }
  }
  return array;
}

// The model a name stands for, checked with the iterations asked of it.
RegionModel regionModelOf(const std::string& modelName, std::optional<int> iterations) {
  RegionModel model = RegionModel::GREY;
  if (modelName == "colour") {
    model = RegionModel::COLOUR;
  } else if (modelName != "grey") {
    throw py::value_error("model must be \"grey\" or \"colour\", not " +
                          py::repr(py::str(modelName)).cast<std::string>());
  }
  if (iterations && model != RegionModel::COLOUR) {
    throw py::value_error("iterations need the colour model");
  }
  if (iterations && *iterations < 1) {
    throw py::value_error("iterations must be at least 1, not " + std::to_string(*iterations));
  }
  return model;
}

py::array_t<bool> segment(const py::object& imageObject, const py::object& seedsObject,
                          std::optional<double> lam, std::optional<double> sigma,
                          const std::string& modelName, std::optional<int> iterations) {
  const RegionModel model = regionModelOf(modelName, iterations);
  CutResult settings;
  settings.status = checkCutSettings(lam.value_or(1.0), sigma.value_or(1.0));
  if (settings.status != CutStatus::OK) raiseCutError(settings);
  const py::array image = asArray(imageObject, "image");
  const py::array seeds = asArray(seedsObject, "seeds");
  checkArray(image, "image", Pixels::UINT8);
  checkArray(seeds, "seeds", Pixels::UINT8);
  const int32_t width = int32_t(image.shape(1)), height = int32_t(image.shape(0));
  if (seeds.shape(1) != width || seeds.shape(0) != height) {
    throw py::value_error(errorReason(seedSizeMessage(int32_t(seeds.shape(1)),
                                                    int32_t(seeds.shape(0)), width, height)));
  }
  ImagePtr colour = colourImageFromArray(image);
  ImagePtr seedImage = imageFromArray(seeds);

  // The tool's stages from here on touch only these images.
  CutResult cut;
  std::atomic<bool> cancel{false};
  runInterruptibly(&cancel, [&] {
    ImagePtr luminance(convertToLuminance(colour.get()));
    // The grey model needs only the luminance.
    if (model == RegionModel::GREY) colour.reset();
    ImagePtr seedPlane(luminance != nullptr ? extractChannel(seedImage.get(), 0) : nullptr);
    seedImage.reset();
    if (seedPlane == nullptr) {
      cut.status = CutStatus::NO_MEMORY;
    } else {
      CutOptions options;
      options.lambda = lam;
      options.sigma = sigma;
      options.model = model;
      options.iterations = iterations.value_or(0);
      options.cancel = &cancel;
      options.labelsOnly = true;
      options.releaseInputs = true;
      Cutter cutter(luminance.get(), colour.get());
      cut = cutter.cut(seedPlane.get(), options);
    }
  });
  if (cut.status != CutStatus::OK) raiseCutError(cut);

  // Rows top first, as every array here.
  py::array_t<bool> mask(std::vector<py::ssize_t>{height, width});
  bool* out = mask.mutable_data();
  for (int32_t y = height - 1; y >= 0; --y) {
    const size_t row = size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) *out++ = cut.labels.object(row + size_t(x));
  }
  return mask;
}

py::array_t<uint8_t> load(const py::object& path) {
  const std::string name = pathOf(path);
  LoadStatus status;
  ImagePtr image(loadImage(name.c_str(), &status));
  if (image == nullptr) raiseLoadError(name, status);
  return arrayFromImage<uint8_t>(image.get(), 3, [](uint8_t value) { return value; });
}

void save(const py::object& path, const py::object& arrayObject) {
  const std::string name = pathOf(path);
  const py::array array = asArray(arrayObject, "array");
  checkArray(array, "array", Pixels::UINT8_OR_BOOL);
  ImagePtr image = colourImageFromArray(array);
  errno = 0;
  if (saveImage(name.c_str(), image.get()) == 0) return;
  if (errno != 0) raiseErrno(errno, name);
  PyErr_SetString(PyExc_OSError, ("cannot write " + name).c_str());
  throw py::error_already_set();
}

// A stream into memory, read back and freed once closed.
class TextStream {
 public:
  TextStream() : file_(open_memstream(&text_, &size_)) {
    if (file_ == nullptr) raiseNoMemory();
  }
  ~TextStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  std::FILE* file() const { return file_; }
  std::string close() {
    std::fclose(file_);
    file_ = nullptr;
    return std::string(text_ != nullptr ? text_ : "", size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Bytes as the system's names decode (undecodable bytes kept as surrogates).
py::str textOf(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), py::ssize_t(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The tool's whole run on files, for mirtel.batch: the same files, the same
// lines and the same status, with the composite named apart.
py::tuple runTool(const py::object& image, const py::object& seeds, const py::object& result,
                  const py::object& composite, std::optional<double> lam,
                  std::optional<double> sigma, const std::string& modelName,
                  std::optional<int> iterations) {
  RunSettings settings;
  settings.model = regionModelOf(modelName, iterations);
  settings.iterations = iterations.value_or(0);
  settings.imageName = pathOf(image);
  settings.seedName = pathOf(seeds);
  settings.resultName = pathOf(result);
  settings.compositeName = pathOf(composite);
  settings.lambda = lam;
  settings.sigma = sigma;
  TextStream out, err;
  int status;
  {
    py::gil_scoped_release release;
    status = runSegmentation(settings, out.file(), err.file());
  }
  return py::make_tuple(status, textOf(out.close()), textOf(err.close()));
}

}  // namespace

PYBIND11_MODULE(_mirtel, m) {
  m.doc() =
      "Cuts an object out of an image by a seeded graph cut, exactly as the mirtel\n"
      "tool does, on numpy arrays. Arrays hold rows top first.";

  m.def("segment", &segment, py::arg("image"), py::arg("seeds"), py::arg("lam") = py::none(),
        py::arg("sigma") = py::none(), py::arg("model") = "grey",
        py::arg("iterations") = py::none(),
        R"doc(Cuts the object out of `image` and returns a bool array of shape (H, W),
True where the pixel is object: the mask the mirtel tool writes for the
same pixels and settings.

image: uint8 array (H, W, 3) RGB, (H, W, 4) RGBA (alpha ignored) or
    (H, W) grey.
seeds: uint8 array (H, W) or (H, W, 3|4) of the image's height and width;
    its first channel marks 255 object, 128 background, anything else
    nothing. A seed pixel always keeps its label.
lam: weight of the region term against the boundary term; None: the
    model's default (grey 1, colour 0.035).
sigma: image noise as a standard deviation of grey levels (scaled to
    0..1; colour: of the L*a*b* distance divided by 100); None: the model's
    default (grey 1; colour: from the contrast of the image itself).
model: "grey" (histograms of grey levels under the seeds, one cut, the
    tool's default) or "colour" (colour mixtures re-learnt from each cut;
    seeds of background only are enough: a rectangle around the object).
iterations: most cuts of the colour model; None: its default. It stops
    earlier when a cut changes at most one label in 1,000 (none on smaller
    pictures).

Arrays of any strides, read-only ones included, are read in place; other
array-likes go through numpy.asarray. The
interpreter lock is released while the cut runs, so threads can segment
several images at once. Ctrl-C (any signal handler that raises) stops a
cut within milliseconds with its exception, KeyboardInterrupt for Ctrl-C.

Raises ValueError for a wrong dtype or shape, seeds of another size, an
unknown model, iterations below 1 or with the grey model, a setting that
is NaN or infinite, or a lambda whose region costs leave the
32-bit range; MemoryError when the cut cannot get its memory.)doc");

  m.attr("__version__") = MIRTEL_VERSION;

  m.def("run_tool", &runTool, py::arg("image"), py::arg("seeds"), py::arg("result"),
        py::arg("composite"), py::arg("lam") = py::none(), py::arg("sigma") = py::none(),
        py::arg("model") = "grey", py::arg("iterations") = py::none(),
        R"doc(Runs the mirtel tool's whole run on files and returns (status, standard
output, standard error) as the tool would leave them; the mask goes to
`result`, the composite to `composite`. The settings are segment's.)doc");

  m.def("load", &load, py::arg("path"),
        R"doc(Reads an image file (BMP, PCX, GIF, TIFF, Sun raster, SGI, JPEG, LED text,
TGA or PNG, recognised by content) into a uint8 array of shape (H, W, 3), RGB.
Raises OSError naming the file and the reason when it cannot be read.)doc");

  m.def("save", &save, py::arg("path"), py::arg("array"),
        R"doc(Writes the array as an uncompressed 24-bit BMP file, whatever the
extension, as the mirtel tool writes its results. The array is uint8
(H, W, 3) RGB, (H, W, 4) RGBA (alpha dropped) or (H, W) grey, or a bool
(H, W) mask (True white, False black). The file is replaced only once
complete. Raises OSError naming the file and the reason when it cannot
be written.)doc");
}

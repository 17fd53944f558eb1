// The whole segmentation run on generated photographs, timed stage by stage
// in the order runSegmentation takes them, with the peak resident memory and
// the graph storage per pixel.
//
// Every run happens in a forked child, so that each size's memory peak is its
// own and not the largest one seen so far in this process; the child sends
// its figures back through a pipe. The inputs are written once per size as
// BMP files in a private temporary folder, removed at exit.
//
// Extra flags: --stage-memory prints, for every run, the resident size and its
// peak after each stage on standard error; --keep-files leaves the temporary
// folder (inputs and the last results) in place and names it on exit.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench/photo.h"
#include "image/image.h"
#include "image/image_io.h"
#include "maxflow/block_allocator.h"
#include "segmentation/boundary_penalty.h"
#include "segmentation/energy.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_histogram.h"
#include "segmentation/segmentation_energy.h"

namespace {

bool printStageMemory = false;
bool keepFiles = false;

// The temporary folder and the input files of each size, made on first use.
class Inputs {
 public:
  ~Inputs() {
    if (keepFiles) {
      if (!folder_.empty()) std::fprintf(stderr, "files kept in %s\n", folder_.c_str());
      return;
    }
    for (const auto& entry : files_) {
      std::remove(entry.second.image.c_str());
      std::remove(entry.second.seeds.c_str());
    }
    if (!folder_.empty()) {
      std::remove(resultName().c_str());
      std::remove(compositeName().c_str());
      rmdir(folder_.c_str());
    }
  }

  // False when the folder or a file cannot be made.
  bool prepare(int side, std::string* image, std::string* seeds) {
    if (folder_.empty()) {
      char pattern[] = "/tmp/mirtel_run_bench.XXXXXX";
      if (mkdtemp(pattern) == nullptr) return false;
      folder_ = pattern;
    }
    auto found = files_.find(side);
    if (found == files_.end()) {
      Files files;
      files.image = folder_ + "/image" + std::to_string(side) + ".bmp";
      files.seeds = folder_ + "/seeds" + std::to_string(side) + ".bmp";
      Image* photo = makePhoto(side);
      Image* seedImage = makeSeeds(side);
      const bool written = photo != nullptr && seedImage != nullptr &&
                           saveImage(files.image.c_str(), photo) == 0 &&
                           saveImage(files.seeds.c_str(), seedImage) == 0;
      freeImage(photo);
      freeImage(seedImage);
      if (!written) return false;
      found = files_.emplace(side, files).first;
    }
    *image = found->second.image;
    *seeds = found->second.seeds;
    return true;
  }

  std::string resultName() const { return folder_ + "/mask.bmp"; }
  std::string compositeName() const { return folder_ + "/combmask.bmp"; }

 private:
  struct Files {
    std::string image, seeds;
  };
  std::string folder_;
  std::map<int, Files> files_;
};

Inputs inputs;  // destroyed at exit, which removes the files

// ---------------------------------------------------------------------------
// One run, in a child process

enum Stage {
  LOAD,          // both loadImage calls
  LUMINANCE,     // convertToLuminance, extractChannel and freeing the seed image
  HISTOGRAMS,    // both buildSeedHistogram calls and the region-cost check
  K,             // seedCost (constantK) alone
  ENERGY_WHOLE,  // buildSegmentationEnergy, which computes K again inside
  MAXFLOW,       // findMinimum
  RESULTS,       // makeMaskImage and makeCompositeImage
  SAVE,          // both saveImage calls
  RELEASE,       // everything the run frees at its end
  STAGE_COUNT
};

const char* const kStageNames[STAGE_COUNT] = {"load",   "luminance", "histograms",
                                              "K",      "energy",    "maxflow",
                                              "results", "save",     "release"};

// What the child sends back; plain data, written in one piece.
struct RunFigures {
  double seconds[STAGE_COUNT];     // wall clock
  double cpuSeconds[STAGE_COUNT];  // user + system: steadier on a shared machine
  double sysSeconds[STAGE_COUNT];  // system alone: page faults of fresh memory, mostly
  int64_t rssAfter[STAGE_COUNT];   // bytes resident after each stage
  int64_t peakAfter[STAGE_COUNT];  // peak resident bytes up to the end of each stage
  int64_t baselineBytes;           // resident when the run starts
  int64_t graphBytes;              // Energy::storageBytes after the max-flow
  int64_t blockBytesRequested;     // every block request, orphan pool included
  int64_t objectPixels;
  int32_t failed;  // nonzero: which step failed
};

// Resident bytes from /proc/self/status ("VmRSS" or "VmHWM"); -1 if absent.
int64_t statusBytes(const char* field) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  int64_t bytes = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      bytes = int64_t(std::strtoll(line + length + 1, nullptr, 10)) * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

// Restarts the peak from the present resident size (Linux 4.0 and later);
// without it the peak may include the parent's pages before the fork.
void resetPeak() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return;
  std::fputs("5", file);
  std::fclose(file);
}

void cpuTimes(double* user, double* system) {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  *user = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec);
  *system = double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
}

int64_t requestedBlockBytes = 0;
// The heap the graph uses by default, counted on the way through.
void* (*const defaultBlockRequest)(std::size_t) = blockRequest;
void* countingRequest(std::size_t bytes) {
  requestedBlockBytes += int64_t(bytes);
  return defaultBlockRequest(bytes);
}

// The run of runSegmentation with lambda = sigma = 1 (the tool's defaults),
// its stages timed one by one. Fills `figures`; sets figures.failed on the
// first failing step and stops there (the process ends right after).
void timedRun(const std::string& imageName, const std::string& seedName,
              const std::string& resultName, const std::string& compositeName,
              RunFigures* figures) {
  using Clock = std::chrono::steady_clock;
  *figures = RunFigures{};
  resetPeak();
  figures->baselineBytes = statusBytes("VmRSS");
  blockRequest = countingRequest;  // no graph exists yet
  double userMark = 0, systemMark = 0;
  cpuTimes(&userMark, &systemMark);
  Clock::time_point mark = Clock::now();
  // Adds the time since the last marks to `stage` and records the memory.
  auto finish = [&](Stage stage) {
    const Clock::time_point now = Clock::now();
    double user = 0, system = 0;
    cpuTimes(&user, &system);
    figures->seconds[stage] += std::chrono::duration<double>(now - mark).count();
    figures->cpuSeconds[stage] += (user - userMark) + (system - systemMark);
    figures->sysSeconds[stage] += system - systemMark;
    figures->rssAfter[stage] = statusBytes("VmRSS");
    figures->peakAfter[stage] = statusBytes("VmHWM");
    // The reads above stay out of every stage.
    cpuTimes(&userMark, &systemMark);
    mark = Clock::now();
  };

  lambda = 1.0;
  const double sigma = 1.0;
  inputImage = loadImage(imageName.c_str());
  if (inputImage == nullptr) return void(figures->failed = 1);
  finish(LOAD);
  Image* luminance = convertToLuminance(inputImage);
  if (luminance == nullptr) return void(figures->failed = 2);
  finish(LUMINANCE);
  Image* seedImage = loadImage(seedName.c_str());
  if (seedImage == nullptr) return void(figures->failed = 3);
  if (seedImage->width != inputImage->width || seedImage->height != inputImage->height) {
    return void(figures->failed = 4);
  }
  finish(LOAD);
  Image* seedPlane = extractChannel(seedImage, 0);
  freeImage(seedImage);
  if (seedPlane == nullptr) return void(figures->failed = 5);
  finish(LUMINANCE);

  Histogram* objectHistogram = buildSeedHistogram(luminance, seedPlane, OBJECT_SEED);
  Histogram* backgroundHistogram = buildSeedHistogram(luminance, seedPlane, BACKGROUND_SEED);
  int32_t costs[256];
  if (!regionCosts(objectHistogram, lambda, costs) ||
      !regionCosts(backgroundHistogram, lambda, costs)) {
    return void(figures->failed = 6);
  }
  finish(HISTOGRAMS);

  // Construction computes K itself; it is timed here once more on its own.
  benchmark::DoNotOptimize(seedCost(luminance, sigma));
  finish(K);
  Energy* energy =
      buildSegmentationEnergy(luminance, seedPlane, objectHistogram, backgroundHistogram, sigma);
  finish(ENERGY_WHOLE);
  benchmark::DoNotOptimize(energy->findMinimum());
  finish(MAXFLOW);
  figures->graphBytes = energy->storageBytes();
  figures->blockBytesRequested = requestedBlockBytes;

  const int32_t width = inputImage->width;
  const int32_t height = inputImage->height;
  Image* mask = makeMaskImage(energy, width, height);
  if (mask == nullptr) return void(figures->failed = 7);
  Image* composite = makeCompositeImage(mask, width, height);
  if (composite == nullptr) return void(figures->failed = 8);
  finish(RESULTS);

  const bool saved = saveImage(resultName.c_str(), mask) == 0 &&
                     saveImage(compositeName.c_str(), composite) == 0;
  finish(SAVE);
  if (!saved) return void(figures->failed = 9);

  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) figures->objectPixels += mask->pixels[i * 4] == 255;
  cpuTimes(&userMark, &systemMark);
  mark = Clock::now();

  delete energy;
  releasePixelVariables();
  delete objectHistogram;
  delete backgroundHistogram;
  freeImage(seedPlane);
  freeImage(inputImage);
  inputImage = nullptr;
  freeImage(luminance);
  freeImage(mask);
  freeImage(composite);
  finish(RELEASE);
  blockRequest = defaultBlockRequest;
}

// Runs timedRun in a child; false (with a reason) when the child fails.
bool runInChild(const std::string& imageName, const std::string& seedName, RunFigures* figures,
                std::string* reason) {
  int channel[2];
  if (pipe(channel) != 0) return *reason = "pipe failed", false;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return *reason = "fork failed", false;
  }
  if (child == 0) {
    close(channel[0]);
    RunFigures result;
    timedRun(imageName, seedName, inputs.resultName(), inputs.compositeName(), &result);
    const char* data = reinterpret_cast<const char*>(&result);
    size_t left = sizeof result;
    while (left > 0) {
      const ssize_t written = write(channel[1], data, left);
      if (written <= 0) _exit(2);
      data += written;
      left -= size_t(written);
    }
    _exit(0);  // no exit handlers: the parent owns the temporary files
  }
  close(channel[1]);
  char* data = reinterpret_cast<char*>(figures);
  size_t got = 0;
  while (got < sizeof *figures) {
    const ssize_t n = read(channel[0], data + got, sizeof *figures - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof *figures) {
    return *reason = "the run's child process failed", false;
  }
  if (figures->failed != 0) {
    return *reason = "run step " + std::to_string(figures->failed) + " failed", false;
  }
  return true;
}

void BM_SegmentationRun(benchmark::State& state) {
  const int side = int(state.range(0));
  std::string imageName, seedName;
  if (!inputs.prepare(side, &imageName, &seedName)) {
    state.SkipWithError("cannot write the input images");
    return;
  }
  const double pixels = double(side) * double(side);
  double seconds[STAGE_COUNT] = {}, cpuSeconds[STAGE_COUNT] = {}, sysSeconds[STAGE_COUNT] = {};
  int64_t peakBytes = 0, baselineBytes = 0, graphBytes = 0, requested = 0, objectPixels = 0;
  for (auto _ : state) {
    RunFigures figures;
    std::string reason;
    if (!runInChild(imageName, seedName, &figures, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    double total = 0;
    for (int s = 0; s < STAGE_COUNT; ++s) {
      seconds[s] += figures.seconds[s];
      cpuSeconds[s] += figures.cpuSeconds[s];
      sysSeconds[s] += figures.sysSeconds[s];
      if (s != K) total += figures.seconds[s];  // K runs twice; the run pays it once
    }
    state.SetIterationTime(total);
    const int64_t peak = figures.peakAfter[RELEASE];
    if (peak > peakBytes) peakBytes = peak, baselineBytes = figures.baselineBytes;
    graphBytes = figures.graphBytes;
    requested = figures.blockBytesRequested;
    objectPixels = figures.objectPixels;
    if (printStageMemory) {
      std::fprintf(stderr, "%dx%d baseline %.1f MiB\n", side, side,
                   double(figures.baselineBytes) / 1048576);
      for (int s = 0; s < STAGE_COUNT; ++s) {
        std::fprintf(stderr,
                     "  after %-10s %8.3f s (cpu %8.3f, sys %7.3f)  rss %8.1f MiB  peak %8.1f MiB\n",
                     kStageNames[s], figures.seconds[s], figures.cpuSeconds[s],
                     figures.sysSeconds[s], double(figures.rssAfter[s]) / 1048576,
                     double(figures.peakAfter[s]) / 1048576);
      }
    }
  }
  const double runs = double(state.iterations());
  const double megapixels = pixels / 1e6;
  auto perMegapixel = [&](double s) { return s / runs / megapixels; };
  state.counters["load"] = perMegapixel(seconds[LOAD]);
  state.counters["lum"] = perMegapixel(seconds[LUMINANCE]);
  state.counters["hist"] = perMegapixel(seconds[HISTOGRAMS]);
  state.counters["K"] = perMegapixel(seconds[K]);
  // Construction without the K it computes inside.
  state.counters["build"] = perMegapixel(seconds[ENERGY_WHOLE] - seconds[K]);
  state.counters["maxflow"] = perMegapixel(seconds[MAXFLOW]);
  state.counters["results"] = perMegapixel(seconds[RESULTS]);
  state.counters["save"] = perMegapixel(seconds[SAVE]);
  state.counters["release"] = perMegapixel(seconds[RELEASE]);
  state.counters["build/flow"] = (seconds[ENERGY_WHOLE] - seconds[K]) / seconds[MAXFLOW];
  // The same in processor time, and the part of construction spent in the
  // kernel (handing out the graph's fresh pages).
  state.counters["cpu:build/flow"] =
      (cpuSeconds[ENERGY_WHOLE] - cpuSeconds[K]) / cpuSeconds[MAXFLOW];
  state.counters["cpu:build"] = perMegapixel(cpuSeconds[ENERGY_WHOLE] - cpuSeconds[K]);
  state.counters["sys:build"] = perMegapixel(sysSeconds[ENERGY_WHOLE] - sysSeconds[K]);
  state.counters["cpu:maxflow"] = perMegapixel(cpuSeconds[MAXFLOW]);
  state.counters["graphB/px"] = double(graphBytes) / pixels;
  state.counters["orphanB/px"] = double(requested - graphBytes) / pixels;
  // Run's own peak: the process peak less what was resident before it began.
  state.counters["peakB/px"] = double(peakBytes - baselineBytes) / pixels;
  // Graph plus the images: RGBA input, mask and composite 4 B/px each,
  // luminance and seed plane 1, the load's planes 3, pixelVariables 8.
  state.counters["estB/px"] = double(graphBytes) / pixels + 25.0;
  state.counters["object"] = double(objectPixels) / pixels;
}

// Smallest first. 512 is there for quick checks (sanitizer, callgrind).
BENCHMARK(BM_SegmentationRun)->Arg(512)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Arg(1024)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Arg(2048)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Arg(4096)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first, so that the library does not reject it.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stage-memory") == 0) {
      printStageMemory = true;
    } else if (std::strcmp(argv[i], "--keep-files") == 0) {
      keepFiles = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

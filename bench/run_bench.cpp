// The whole segmentation run on generated photographs, timed stage by stage
// through the stages runSegmentation reports, with the peak resident memory
// per pixel, on the grid solver the tool uses and on the general graph.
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
#include "segmentation/run.h"
#include "segmentation/seed_histogram.h"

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

// The run's own stages, in the order runSegmentation reports them.
const char* const kStageNames[] = {"load",  "luminance", "seeds",     "histograms", "costs",
                                   "build", "maxflow",   "labels",    "composite",  "save"};
constexpr int STAGE_COUNT = sizeof kStageNames / sizeof kStageNames[0];
enum Stage { LOAD, LUMINANCE, SEEDS, HISTOGRAMS, COSTS, BUILD, MAXFLOW, LABELS, COMPOSITE, SAVE };

// What the child sends back; plain data, written in one piece.
struct RunFigures {
  double seconds[STAGE_COUNT];     // wall clock
  double cpuSeconds[STAGE_COUNT];  // user + system: steadier on a shared machine
  double sysSeconds[STAGE_COUNT];  // system alone: page faults of fresh memory, mostly
  int64_t rssAfter[STAGE_COUNT];   // bytes resident after each stage
  int64_t peakAfter[STAGE_COUNT];  // peak resident bytes up to the end of each stage
  int64_t baselineBytes;           // resident when the run starts
  int32_t failed;  // nonzero: the run's exit status, or 2 for a stage out of order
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

// runSegmentation itself, with lambda = sigma = 1 (the tool's defaults),
// timed stage by stage through the stages it reports.
void timedRun(const std::string& imageName, const std::string& seedName,
              const std::string& resultName, const std::string& compositeName, Solver solver,
              RunFigures* figures) {
  using Clock = std::chrono::steady_clock;
  *figures = RunFigures{};
  resetPeak();
  figures->baselineBytes = statusBytes("VmRSS");
  double userMark = 0, systemMark = 0;
  cpuTimes(&userMark, &systemMark);
  Clock::time_point mark = Clock::now();
  int expected = 0;

  RunSettings settings;
  settings.imageName = imageName;
  settings.seedName = seedName;
  settings.resultName = resultName;
  settings.compositeName = compositeName;
  settings.solver = solver;
  settings.onStage = [&](const char* name) {
    const Clock::time_point now = Clock::now();
    double user = 0, system = 0;
    cpuTimes(&user, &system);
    if (expected >= STAGE_COUNT || std::strcmp(name, kStageNames[expected]) != 0) {
      figures->failed = 2;
      return;
    }
    const int stage = expected++;
    figures->seconds[stage] = std::chrono::duration<double>(now - mark).count();
    figures->cpuSeconds[stage] = (user - userMark) + (system - systemMark);
    figures->sysSeconds[stage] = system - systemMark;
    figures->rssAfter[stage] = statusBytes("VmRSS");
    figures->peakAfter[stage] = statusBytes("VmHWM");
    // The reads above stay out of every stage.
    cpuTimes(&userMark, &systemMark);
    mark = Clock::now();
  };
  const int status = runSegmentation(settings, stdout, stderr);
  if (status != 0) figures->failed = status;
  if (figures->failed == 0 && expected != STAGE_COUNT) figures->failed = 2;
}

// Runs timedRun in a child; false (with a reason) when the child fails.
bool runInChild(const std::string& imageName, const std::string& seedName, Solver solver,
                RunFigures* figures, std::string* reason) {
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
    timedRun(imageName, seedName, inputs.resultName(), inputs.compositeName(), solver, &result);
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
    return *reason = "the run failed (" + std::to_string(figures->failed) + ")", false;
  }
  return true;
}

// Whole-run seconds of the general graph by side, for the grid's ratio.
std::map<int, double> generalSeconds;

// range(0): the side; range(1): 0 grid solver (the tool's), 1 general graph.
void BM_SegmentationRun(benchmark::State& state) {
  const int side = int(state.range(0));
  const Solver solver = state.range(1) == 0 ? Solver::GRID : Solver::GENERAL;
  state.SetLabel(solver == Solver::GRID ? "grid" : "general");
  std::string imageName, seedName;
  if (!inputs.prepare(side, &imageName, &seedName)) {
    state.SkipWithError("cannot write the input images");
    return;
  }
  const double pixels = double(side) * double(side);
  double seconds[STAGE_COUNT] = {}, cpuSeconds[STAGE_COUNT] = {}, sysSeconds[STAGE_COUNT] = {};
  double wholeSeconds = 0;
  int64_t peakBytes = 0, baselineBytes = 0;
  for (auto _ : state) {
    RunFigures figures;
    std::string reason;
    if (!runInChild(imageName, seedName, solver, &figures, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    double total = 0;
    for (int s = 0; s < STAGE_COUNT; ++s) {
      seconds[s] += figures.seconds[s];
      cpuSeconds[s] += figures.cpuSeconds[s];
      sysSeconds[s] += figures.sysSeconds[s];
      total += figures.seconds[s];
    }
    wholeSeconds += total;
    state.SetIterationTime(total);
    const int64_t peak = figures.peakAfter[SAVE];
    if (peak > peakBytes) peakBytes = peak, baselineBytes = figures.baselineBytes;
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
  state.counters["load"] = perMegapixel(seconds[LOAD] + seconds[SEEDS]);
  state.counters["lum"] = perMegapixel(seconds[LUMINANCE]);
  state.counters["hist"] = perMegapixel(seconds[HISTOGRAMS]);
  state.counters["costs"] = perMegapixel(seconds[COSTS]);  // K is most of it
  state.counters["build"] = perMegapixel(seconds[BUILD]);
  state.counters["maxflow"] = perMegapixel(seconds[MAXFLOW]);
  state.counters["results"] = perMegapixel(seconds[LABELS] + seconds[COMPOSITE]);
  state.counters["save"] = perMegapixel(seconds[SAVE]);
  state.counters["sys:build"] = perMegapixel(sysSeconds[BUILD]);
  state.counters["cpu:maxflow"] = perMegapixel(cpuSeconds[MAXFLOW]);
  state.counters["run"] = perMegapixel(wholeSeconds);
  // Run's own peak: the process peak less what was resident before it began.
  state.counters["peakB/px"] = double(peakBytes - baselineBytes) / pixels;
  const double mean = wholeSeconds / runs;
  if (solver == Solver::GENERAL) {
    generalSeconds[side] = mean;
  } else if (generalSeconds.count(side) != 0) {
    // How many times faster than the general graph on the same input.
    state.counters["xGeneral"] = generalSeconds[side] / mean;
  }
}

// Smallest first, the general graph before the grid of each size. 512 is
// there for quick checks (sanitizer, callgrind); the general graph cannot
// hold 100 megapixels on these machines (about 33 GB).
BENCHMARK(BM_SegmentationRun)->Args({512, 1})->Args({512, 0})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Args({1024, 1})->Args({1024, 0})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Args({2048, 1})->Args({2048, 0})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Args({4096, 1})->Args({4096, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationRun)->Args({10000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

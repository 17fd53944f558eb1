// The segmentation energy on the grid max-flow: the same terminal weights
// and pair capacities the general graph gets from buildSegmentationEnergy,
// with no per-pixel variable table (a pixel's node is its index).
#ifndef MIRTEL_SEGMENTATION_GRID_ENERGY_H_
#define MIRTEL_SEGMENTATION_GRID_ENERGY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "image/image.h"
#include "maxflow/grid_graph.h"
#include "segmentation/result_images.h"
#include "segmentation/segmentation_energy.h"

// Gives back the whole pages of a plane's bytes [begin, end); they read as
// zero afterwards. The sanitizer build keeps them.
void releaseBytes(const Image* plane, size_t begin, size_t end);

// Bytes buildGridEnergy allocates for a width x height image; -1 when the
// grid cannot hold it.
int64_t gridEnergyBytes(int32_t width, int32_t height);

// A grid holding the energy of the luminance image with these seeds and
// costs; null when memory cannot be had. luminance and seeds are
// one-channel images of the same size with at least one pixel. The costs
// are taken while the grid is filled, bands of rows at once. With
// `releaseInputs` the pages of the luminance and the seeds go back to the
// system as the grid takes their rows, so that both are not held beside
// the whole grid: they read as zero afterwards.
std::unique_ptr<GridGraph> buildGridEnergy(const Image* luminance, const Image* seeds,
                                           const SegmentationCosts& costs,
                                           bool releaseInputs = false);

// Fills every row of a grid from GridGraph::createUnfilled, parts of its
// rows on every core (parallel/parallel.h): fill(first, end, &fits) fills
// rows [first, end) with GridGraph::fillRow and returns the flow their
// terminal links book, clearing *fits when a terminal residual leaves 32
// bits; it may throw std::bad_alloc. Books the parts' flow; false, booking
// none, when a part ran out of memory or did not fit.
bool fillGridRows(GridGraph* grid,
                  const std::function<int64_t(int32_t, int32_t, bool*)>& fill);

// Has the grid's next maxFlow move its terminal weights from (oldSeeds,
// oldCosts) to (newSeeds, newCosts) as it takes each row, without touching
// its flow, so that it resumes from it (GridGraph::setTerminalUpdate). The
// pair costs must be those of the grid (same luminance and sigma). All
// five must outlive that maxFlow; when a terminal residual would leave the
// 32-bit range, its terminalUpdateFailed() says so: build anew then.
void setGridTerminalUpdate(GridGraph* grid, const Image* luminance, const Image* oldSeeds,
                           const SegmentationCosts& oldCosts, const Image* newSeeds,
                           const SegmentationCosts& newCosts);

// The labels of a cut grid: object where the pixel is not reachable from
// the source. Empty without memory. With `mask` (IMAGE_RGBA, the grid's
// size) also writes there what makeMaskImage makes of them, in the same
// pass.
LabelBits gridLabels(const GridGraph& grid, Image* mask = nullptr);

#endif  // MIRTEL_SEGMENTATION_GRID_ENERGY_H_

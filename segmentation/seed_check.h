// Warnings about a seed image that will not seed what its painter meant: no
// pixel of one kind, or values that lossy compression has moved off the
// exact red 255 and 128.
#ifndef MIRTEL_SEGMENTATION_SEED_CHECK_H_
#define MIRTEL_SEGMENTATION_SEED_CHECK_H_

#include <string>
#include <vector>

#include "image/image.h"

// The warning lines (each ending in "\n") a seed image earns, in the order
// they are printed; none for a clean one. `seeds` is the seed image as
// loaded (red in channel 0); `storedLossy` says its file was JPEG.
// `oneKindEnough` (the colour model, which starts the unmarked pixels on the
// side without seeds): a missing kind is named only when both are missing.
std::vector<std::string> seedWarnings(const Image* seeds, bool storedLossy,
                                      bool oneKindEnough = false);

#endif  // MIRTEL_SEGMENTATION_SEED_CHECK_H_

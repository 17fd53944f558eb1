/*
 * Builds complete error lines, each with its "Error: " prefix and closing newline, and errorReason
 * takes both off again.
 */
#include "text/messages.h"

#include <cstdio>

const char kNotEnoughMemory[] = "Error: not enough memory\n";

// Adding mib - 1 before dividing rounds the need up, while plain division rounds the available
// amount down, so a shortfall of a few bytes does not show as two equal figures.
std::string notEnoughMemoryMessage(int64_t neededBytes, int64_t availableBytes) {
  const int64_t mib = int64_t(1) << 20;
  // Each figure has at most 14 characters after the division, so the line fits.
  char text[160];
  std::snprintf(text, sizeof text,
                "Error: not enough memory: this image needs about %lld MiB, %lld MiB are "
                "available\n",
                static_cast<long long>((neededBytes + mib - 1) / mib),
                static_cast<long long>(availableBytes / mib));
  return text;
}

std::string seedSizeMessage(int32_t seedWidth, int32_t seedHeight, int32_t width,
                            int32_t height) {
  return "Error: the seed image is " + std::to_string(seedWidth) + "x" +
         std::to_string(seedHeight) + " but the image is " + std::to_string(width) + "x" +
         std::to_string(height) + "\n";
}

std::string unknownOptionMessage(const std::string& option) {
  return "Error: unknown option " + option + "\n";
}

std::string malformedOptionMessage(const std::string& option, const std::string& why) {
  return "Error: malformed option " + option + ": " + why + "\n";
}

std::string errorReason(const std::string& line) {
  std::string words = line;
  const std::string prefix = "Error: ";
  // Only a prefix at the very start counts; text shorter than the prefix compares unequal and
  // stays as it is.
  if (words.compare(0, prefix.size(), prefix) == 0) words.erase(0, prefix.size());
  while (!words.empty() && words.back() == '\n') words.pop_back();
  return words;
}

// Error lines shared by the tool, mirtel-paint and the Python module, so
// that the three say the same thing in the same words.
#ifndef MIRTEL_TEXT_MESSAGES_H_
#define MIRTEL_TEXT_MESSAGES_H_

#include <cstdint>
#include <string>

// "Error: not enough memory\n".
extern const char kNotEnoughMemory[];

// "Error: not enough memory: this image needs about N MiB, M MiB are
// available\n", rounded up and down to whole MiB.
std::string notEnoughMemoryMessage(int64_t neededBytes, int64_t availableBytes);

// "Error: the seed image is WxH but the image is WxH\n": the seed image's
// size, then the image's.
std::string seedSizeMessage(int32_t seedWidth, int32_t seedHeight, int32_t width,
                            int32_t height);

// "Error: unknown option OPTION\n", and "Error: malformed option OPTION:
// WHY\n" for an option whose value is not one it takes.
std::string unknownOptionMessage(const std::string& option);
std::string malformedOptionMessage(const std::string& option, const std::string& why);

// An error line without its "Error: " and its newline: the words a window
// title or an exception carries.
std::string errorReason(const std::string& line);

#endif  // MIRTEL_TEXT_MESSAGES_H_

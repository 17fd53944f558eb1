// File names as the programs show and derive them.
#ifndef MIRTEL_TEXT_FILE_NAME_H_
#define MIRTEL_TEXT_FILE_NAME_H_

#include <string>

// The part of `path` after its last '/': "photo.jpg" for "pics/photo.jpg".
std::string baseName(const std::string& path);

#endif  // MIRTEL_TEXT_FILE_NAME_H_

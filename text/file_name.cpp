/*
 * Searches for the slash from the end; a path without one comes back whole.
 */
#include "text/file_name.h"

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

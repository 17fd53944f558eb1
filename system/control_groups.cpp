#include "system/control_groups.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `mount` + the group path and every path above it that exists, deepest
// first, ending with the mount itself.
void addGroupFolders(const std::string& mount, std::string group,
                     std::vector<std::string>* folders) {
  if (!isFolder(mount)) return;
  while (!group.empty() && group.back() == '/') group.pop_back();
  while (!group.empty()) {
    if (isFolder(mount + group)) folders->push_back(mount + group);
    const size_t slash = group.find_last_of('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
  folders->push_back(mount);
}

bool listsController(const std::string& controllers, const std::string& wanted) {
  std::istringstream in(controllers);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (name == wanted) return true;
  }
  return false;
}

}  // namespace

std::string readSystemFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t parseCount(const std::string& text) {
  std::istringstream in(text);
  long long value = -1;
  if (!(in >> value) || value < 0) return -1;
  return int64_t(value);
}

std::vector<std::string> ownGroupFolders(const std::string& root, const std::string& controller) {
  std::vector<std::string> folders;
  std::istringstream in(readSystemFile(root + "/proc/self/cgroup"));
  std::string line;
  while (std::getline(in, line)) {
    // "ID:CONTROLLERS:PATH"; version 2 has ID 0 and no controllers.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (group.empty() || group[0] != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // Unified alone, or beside version 1 controllers (hybrid).
      const std::string unified = root + "/sys/fs/cgroup";
      addGroupFolders(isFolder(unified + "/unified") ? unified + "/unified" : unified, group,
                      &folders);
    } else if (listsController(controllers, controller)) {
      addGroupFolders(root + "/sys/fs/cgroup/" + controllers, group, &folders);
      if (controllers != controller) {
        addGroupFolders(root + "/sys/fs/cgroup/" + controller, group, &folders);
      }
    }
  }
  return folders;
}

#include "application/cloud/persistence_space.h"

#include <sys/statvfs.h>

namespace {
// Inodes the gateway leaves free on file systems that count them.
constexpr uint64_t reserveInodes = 64;
}  // namespace

bool persistenceHasRoom(const std::string& directory, std::size_t fileBytes) {
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) != 0 || fs.f_frsize == 0) return true;
  const uint64_t block = fs.f_frsize;
  const uint64_t needed = (fileBytes + block - 1) / block * block + persistenceReserveBytes;
  if (static_cast<uint64_t>(fs.f_bavail) * block < needed) return false;
  return fs.f_files == 0 || fs.f_favail >= reserveInodes;
}

/*
 * Opens the directory only to get a descriptor for syncfs, which flushes that directory's whole
 * file system.
 */
#include "application/cloud/persistence_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool syncPersistence(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool synced = ::syncfs(fd) == 0;
  const int why = errno;
  ::close(fd);
  // close may change errno, so the sync's own error is put back for the caller.
  errno = why;
  return synced;
}

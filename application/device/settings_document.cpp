/*
 * Reads settings files whole and replaces them atomically. loadJSON reads the file with POSIX
 * calls and parses it, folding every failure into one logged LoaderError. replaceJsonFile writes
 * the pretty-printed document to a mkstemp file beside the target, syncs it, renames it over the
 * target and syncs the directory. writeJSON is the same, with the failure text logged.
 */
#include "application/device/settings_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "application/logging.h"
#include "application/text/json_text.h"

namespace {
// The whole file, or nothing when it cannot be opened or read (a directory,
// an I/O error): the caller reports both like malformed content.
std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than taken as an error.
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file. The descriptor is closed on both end and error before returning.
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return content;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}
}  // namespace

nlohmann::json loadJSON(std::string piConfig) {
  if (std::optional<std::string> content = readWholeFile(piConfig)) {
    try {
      return parseJsonText(*content);
    } catch (const JsonTextError&) {
      // Reported below like a file that cannot be read.
    }
  }
  makeLog(emergency, corruptedConfigurationMessage);
  throw LoaderError(corruptedConfigurationMessage);
}

namespace {

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  // A bare name lies in the current directory, and a top-level path lies in the root. "a.json"
  // gives ".", "/a.json" gives "/", and "etc/a.json" gives "etc".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string failure(const std::string& filePath, const char* what, int err) {
  return "Could not write " + filePath + ": " + what + ": " + std::strerror(err);
}

// Makes the rename itself durable across a power cut.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool writeJSON(nlohmann::json jsonObject, std::string filePath) {
  const std::string why = replaceJsonFile(jsonObject, filePath);
  if (why.empty()) return true;
  makeLog(error, why);
  return false;
}

std::string replaceJsonFile(const nlohmann::json& jsonObject, const std::string& filePath) {
  const std::string text =
      jsonObject.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string dir = directoryOf(filePath);
  // The temporary file sits in the target's directory so the rename stays within one file system,
  // where it replaces the target in one step.
  std::string temp = filePath + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure(filePath, "create temporary file", errno);
  // mkstemp creates the file 0600; settings files are ordinary readable files.
  ::fchmod(fd, 0644);
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(filePath, "write", err);
  }
  // A failed close can report a delayed write error, so the temporary file is removed rather than
  // renamed over the target.
  if (::close(fd) != 0 || ::rename(temp.c_str(), filePath.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return failure(filePath, "replace", err);
  }
  // Its errors are not reported; the rename has already put the new content in place.
  syncDirectory(dir);
  return "";
}

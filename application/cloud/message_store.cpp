#include "application/cloud/message_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "application/cloud/stored_publish_check.h"
#include "application/logging.h"

namespace {

[[noreturn]] void fail(const std::string& what, int code) {
  throw mqtt::persistence_exception(what + ": " + std::strerror(code));
}

bool isRegularFile(int folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat status{};
  return fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// "c-12" as ("c-", 12); a key without a number after its last '-' sorts
// after the numbered ones of its prefix.
std::tuple<std::string_view, bool, unsigned long> sortKey(std::string_view key) {
  const std::size_t dash = key.rfind('-');
  const std::string_view prefix = key.substr(0, dash == std::string_view::npos ? 0 : dash + 1);
  const std::string_view digits = key.substr(prefix.size());
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const bool numbered = error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  return {prefix, !numbered, number};
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail("cannot write " + path, errno);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A file of the key's name that is not a regular one (listFolder skipped it)
// is replaced: opening a FIFO for writing would wait for a reader.
int openForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0 && errno != ENXIO && errno != ELOOP) return -1;
  if (fd >= 0) {
    struct stat status{};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
    ::close(fd);
  }
  if (::unlink(path.c_str()) != 0) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

MessageStore::MessageStore(std::string persistenceDirectory)
    : persistenceDirectory_(std::move(persistenceDirectory)) {}

bool MessageStore::isMessageKey(const std::string& key) {
  for (const char* prefix : {"c-", "s-", "c5-", "s5-"})
    if (key.starts_with(prefix)) return true;
  return false;
}

void MessageStore::added(const std::string& key) {
  if (keys_.insert(key).second && isMessageKey(key)) ++messages_;
}

void MessageStore::removed(const std::string& key) {
  if (keys_.erase(key) != 0 && isMessageKey(key)) --messages_;
}

void MessageStore::open(const std::string& clientId, const std::string& serverURI) {
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = clientStoreFolder(persistenceDirectory_, serverURI, clientId);
  std::error_code failure;
  std::filesystem::create_directories(folder_, failure);
  if (failure) throw mqtt::persistence_exception("cannot make the MQTT store " + folder_ + ": " + failure.message());
  keys_.clear();
  messages_ = 0;
  listFolder();
}

// Once, at open: every later question is answered from memory.
void MessageStore::listFolder() {
  DIR* folder = opendir(folder_.c_str());
  if (folder == nullptr) fail("cannot read the MQTT store " + folder_, errno);
  constexpr std::string_view suffix = fileSuffix;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(suffix) || name.size() == suffix.size()) continue;
    // Opening a FIFO would wait for a writer, and the client with it.
    if (!isRegularFile(dirfd(folder), *entry)) {
      makeLog(error, "MQTT store: " + folder_ + "/" + std::string(name) +
                         " is not a regular file; skipped, and replaced should the library store a message of that"
                         " name");
      continue;
    }
    added(std::string(name.substr(0, name.size() - suffix.size())));
  }
  closedir(folder);
}

void MessageStore::close() {
  std::lock_guard<std::mutex> guard(lock_);
  // As the library's file store does: an empty folder goes with the client.
  if (keys_.empty()) ::rmdir(folder_.c_str());
}

void MessageStore::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto key = keys_.begin(); key != keys_.end();) {
    const std::string path = pathOf(*key);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path, errno);
    if (isMessageKey(*key)) --messages_;
    key = keys_.erase(key);
  }
}

bool MessageStore::contains_key(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  return keys_.count(key) != 0;
}

mqtt::string_collection MessageStore::keys() const {
  std::vector<std::string> sorted;
  {
    std::lock_guard<std::mutex> guard(lock_);
    sorted.assign(keys_.begin(), keys_.end());
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
  return mqtt::string_collection(std::move(sorted));
}

void MessageStore::put(const std::string& key, const std::vector<mqtt::string_view>& buffers) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string path = pathOf(key);
  const int fd = openForWriting(path);
  if (fd < 0) fail("cannot write " + path, errno);
  try {
    for (const auto& buffer : buffers) writeAll(fd, buffer.data(), buffer.size(), path);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    removed(key);
    throw;
  }
  if (::close(fd) != 0) {
    const int closeError = errno;
    ::unlink(path.c_str());
    removed(key);
    fail("cannot write " + path, closeError);
  }
  added(key);
}

std::string MessageStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string path = pathOf(key);
  if (keys_.count(key) == 0) throw mqtt::persistence_exception("no stored message " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail("cannot read " + path, errno);
  std::string content;
  struct stat status{};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) content.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int readError = errno;
      ::close(fd);
      fail("cannot read " + path, readError);
    }
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

void MessageStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string path = pathOf(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path, errno);
  removed(key);
}

#include "application/cloud/message_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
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

constexpr unsigned long highestMessageId = 65535;
constexpr std::size_t commandIdOffset = 4;

std::int32_t int32At(const std::string& content, std::size_t at) {
  std::int32_t value = 0;
  std::memcpy(&value, content.data() + at, sizeof value);
  return value;
}

// A queued publish at QoS 1 or 2 (one with a message id) laid out as
// stored_publish_check.h says, nothing missing and nothing after it.
bool isQueuedPublishWithId(const std::string& content) {
  constexpr std::int32_t publishCommand = 3;
  if (content.size() < 2 * sizeof(std::int32_t) || int32At(content, 0) != publishCommand ||
      int32At(content, commandIdOffset) <= 0)
    return false;
  const std::size_t topicEnd = content.find('\0', 2 * sizeof(std::int32_t));
  if (topicEnd == std::string::npos || content.size() - topicEnd - 1 < sizeof(std::int32_t)) return false;
  const std::size_t payloadAt = topicEnd + 1 + sizeof(std::int32_t);
  const std::int32_t payloadLength = int32At(content, topicEnd + 1);
  constexpr std::size_t qosAndRetained = 2 * sizeof(std::int32_t);
  if (payloadLength < 0 || content.size() - payloadAt != static_cast<std::size_t>(payloadLength) + qosAndRetained)
    return false;
  const std::int32_t qos = int32At(content, content.size() - qosAndRetained);
  return qos == 1 || qos == 2;
}

// The entry of a "c-" key in MessageStore::restoredIds_, or null.
template <typename RestoredIds>
auto* restoredEntry(RestoredIds& ids, const std::string& key) {
  const auto [prefix, unnumbered, number] = sortKey(key);
  const auto found = std::lower_bound(ids.begin(), ids.end(), number,
                                      [](const auto& entry, unsigned long n) { return entry.first < n; });
  const bool restored = prefix == "c-" && !unnumbered && found != ids.end() && found->first == number;
  return restored ? &*found : nullptr;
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
  numberQueuedPublishes();
}

// The library restores a queued publish ("c-") with the message id in its
// file, and finds a new publish's id by trying the ids one after another
// from 1, each against every command queued for any client of the process.
// The library had numbered the queued publishes just above the sent ones, so
// on a full store the first publish after a restore tried some 61,000 ids,
// 30 s under the library's global lock, every MQTT client of the process
// standing still. A queued publish was never sent, so no broker knows its id
// (only a sent message, "s-" or "sc-", must keep its id when sent again):
// the queued ones, oldest first, get the highest ids that no sent message
// holds, and the ids above the sent ones are free. The oldest are sent first
// and free the lowest of these first. A store of the other protocol
// version's keys is left as it is.
void MessageStore::numberQueuedPublishes() {
  restoredIds_.clear();
  std::vector<bool> held(highestMessageId + 1, false);
  std::vector<unsigned long> queued;
  for (const std::string& key : keys_) {
    const auto [prefix, unnumbered, number] = sortKey(key);
    if (prefix == "c5-" || prefix == "s5-" || prefix == "sc5-") return;
    if (unnumbered) continue;
    if ((prefix == "s-" || prefix == "sc-") && number >= 1 && number <= highestMessageId) held[number] = true;
    if (prefix == "c-") queued.push_back(number);
  }
  std::vector<std::uint16_t> freeIds;
  for (unsigned long id = highestMessageId; id >= 1 && freeIds.size() < queued.size(); --id)
    if (!held[id]) freeIds.push_back(static_cast<std::uint16_t>(id));
  if (queued.empty() || freeIds.size() < queued.size()) return;
  std::sort(queued.begin(), queued.end());
  std::reverse(freeIds.begin(), freeIds.end());
  for (std::size_t n = 0; n < queued.size(); ++n) restoredIds_.emplace_back(queued[n], freeIds[n]);
  makeLog(debug, "MQTT store: " + std::to_string(queued.size()) + " queued publishes restored with message ids " +
                     std::to_string(freeIds.front()) + " to " + std::to_string(freeIds.back()));
}

std::uint16_t MessageStore::restoredIdOf(const std::string& key) const {
  const auto* entry = restoredEntry(restoredIds_, key);
  return entry != nullptr ? entry->second : 0;
}

// A file written since open is the library's, with the library's id.
void MessageStore::forgetRestoredId(const std::string& key) {
  if (auto* entry = restoredEntry(restoredIds_, key)) entry->second = 0;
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
  restoredIds_.clear();
}

void MessageStore::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto key = keys_.begin(); key != keys_.end();) {
    const std::string path = pathOf(*key);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path, errno);
    if (isMessageKey(*key)) --messages_;
    key = keys_.erase(key);
  }
  restoredIds_.clear();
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
  forgetRestoredId(key);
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
  const std::int32_t restoredId = restoredIdOf(key);
  if (restoredId != 0 && isQueuedPublishWithId(content))
    std::memcpy(content.data() + commandIdOffset, &restoredId, sizeof restoredId);
  return content;
}

void MessageStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string path = pathOf(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path, errno);
  removed(key);
  forgetRestoredId(key);
}

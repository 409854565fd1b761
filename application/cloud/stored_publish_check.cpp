#include "application/cloud/stored_publish_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "application/cloud/publish_topic.h"
#include "application/logging.h"

namespace {

constexpr int32_t publishCommand = 3;
constexpr unsigned char publishPacketType = 3;
// Enough for the head of every message the gateway itself writes.
constexpr std::size_t headOctets = 512;

enum class StoredKind { notPublish, command, sent };

StoredKind kindOf(std::string_view name) {
  constexpr std::string_view suffix = ".msg";
  const StoredKind kind =
      name.starts_with("c-") ? StoredKind::command : (name.starts_with("s-") ? StoredKind::sent : StoredKind::notPublish);
  if (kind == StoredKind::notPublish || !name.ends_with(suffix)) return StoredKind::notPublish;
  const std::string_view number = name.substr(2, name.size() - 2 - suffix.size());
  const bool numbered =
      !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  return numbered ? kind : StoredKind::notPublish;
}

// What an entry that is not a regular file is, for the operator who finds it.
const char* entryTypeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The type of the entry itself (a link is not followed), or nothing when it
// is gone since the folder was listed.
std::optional<mode_t> entryType(int folder, const char* name) {
  struct stat info {};
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info.st_mode & S_IFMT;
}

// The first `limit` octets of the file (all of it when limit is 0), or
// nothing when it cannot be read or is no longer a regular file. Neither
// waiting for a FIFO's writer nor following a link: what another program put
// here in the meantime is not the library's.
std::optional<std::string> readHead(int folder, const char* name, std::size_t limit) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string octets;
  char buffer[headOctets];
  for (;;) {
    const std::size_t want = limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - octets.size());
    const ssize_t got = read(fd, buffer, want);
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    octets.append(buffer, static_cast<std::size_t>(got));
    if (got == 0 || (limit != 0 && octets.size() >= limit)) break;
  }
  close(fd);
  return octets;
}

// The topic of a stored command, or nothing when it is not a publish or is
// cut short.
std::optional<std::string_view> commandTopic(std::string_view octets) {
  int32_t type = 0;
  if (octets.size() < 8) return std::nullopt;
  std::memcpy(&type, octets.data(), sizeof type);
  if (type != publishCommand) return std::nullopt;
  const std::size_t end = octets.find('\0', 8);
  if (end == std::string_view::npos) return std::nullopt;
  return octets.substr(8, end - 8);
}

// The topic of a stored PUBLISH packet, or nothing when it is not one or is
// cut short.
std::optional<std::string_view> sentTopic(std::string_view octets) {
  if (octets.empty() || static_cast<unsigned char>(octets[0]) >> 4 != publishPacketType) return std::nullopt;
  // The remaining length: its last octet has the top bit clear.
  std::size_t at = 1;
  for (; at < octets.size() && (static_cast<unsigned char>(octets[at]) & 0x80) != 0; ++at) {
    if (at == 4) return std::nullopt;
  }
  ++at;
  if (at + 2 > octets.size()) return std::nullopt;
  const auto high = static_cast<unsigned char>(octets[at]);
  const auto low = static_cast<unsigned char>(octets[at + 1]);
  const std::size_t length = (static_cast<std::size_t>(high) << 8) | low;
  if (at + 2 + length > octets.size()) return std::nullopt;
  return octets.substr(at + 2, length);
}

// The topic of a stored publish; nothing for any other file. The head is
// read first; a topic longer than it fits reads the whole file.
std::optional<std::string> storedTopic(int folder, const char* name, StoredKind kind) {
  auto topicIn = [kind](std::string_view octets) {
    return kind == StoredKind::command ? commandTopic(octets) : sentTopic(octets);
  };
  std::optional<std::string> head = readHead(folder, name, headOctets);
  if (!head) return std::nullopt;
  if (auto topic = topicIn(*head)) return std::string(*topic);
  if (head->size() < headOctets) return std::nullopt;
  std::optional<std::string> whole = readHead(folder, name, 0);
  if (!whole) return std::nullopt;
  if (auto topic = topicIn(*whole)) return std::string(*topic);
  return std::nullopt;
}

}  // namespace

std::string clientStoreFolder(const std::string& persistenceDirectory, const std::string& serverUri,
                              const std::string& clientId) {
  std::string_view address = serverUri;
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find('/'));
  std::string hostAndPort(address);
  std::replace(hostAndPort.begin(), hostAndPort.end(), ':', '-');
  const bool endsInSlash = !persistenceDirectory.empty() && persistenceDirectory.back() == '/';
  return persistenceDirectory + (endsInSlash ? "" : "/") + clientId + "-" + hostAndPort;
}

std::size_t dropUnpublishableStoredMessages(const std::string& persistenceDirectory, const std::string& serverUri,
                                            const std::string& clientId) {
  const std::string folderPath = clientStoreFolder(persistenceDirectory, serverUri, clientId);
  DIR* folder = opendir(folderPath.c_str());
  if (folder == nullptr) return 0;
  // Refused topic -> messages removed; a store holds few distinct topics.
  std::map<std::string, std::size_t> removed;
  std::size_t count = 0;
  while (const dirent* entry = readdir(folder)) {
    const StoredKind kind = kindOf(entry->d_name);
    if (kind == StoredKind::notPublish) continue;
    const std::optional<mode_t> type = entryType(dirfd(folder), entry->d_name);
    if (!type) continue;
    if (!S_ISREG(*type)) {
      makeLog(warning, "Stored cloud message " + folderPath + "/" + entry->d_name + " is " + entryTypeName(*type) +
                           ", not a regular file: left alone");
      continue;
    }
    const std::optional<std::string> topic = storedTopic(dirfd(folder), entry->d_name, kind);
    if (!topic || isPublishableTopic(*topic)) continue;
    if (unlinkat(dirfd(folder), entry->d_name, 0) != 0) {
      makeLog(emergency, "Stored cloud message " + folderPath + "/" + entry->d_name + " on topic " +
                             quotedTopic(*topic) + " not removed (" + std::strerror(errno) +
                             "); a broker closes the connection for it");
      continue;
    }
    ++removed[*topic];
    ++count;
  }
  closedir(folder);
  for (const auto& [topic, messages] : removed) {
    makeLog(emergency, "Dropped " + std::to_string(messages) + " stored cloud message(s) on topic " +
                           quotedTopic(topic) + " from " + folderPath + ": " + *publishTopicRefusal(topic) +
                           ", and a broker closes the connection for it at every attempt");
  }
  return count;
}

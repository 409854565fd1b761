#pragma once

// The MQTT client's store of messages, in the library's own file layout
// (stored_publish_check.h): the folder clientStoreFolder(), one file
// <key>.msg a key holding the library's buffers one after the other, written
// without a sync (persistence_sync.h syncs the store where it matters). A
// store written by the library's file persistence restores through this one,
// and the other way round.
//
// Why not the library's own: it answers "is this key stored?" by reading the
// whole folder (a readdir and an lstat a file), which its restore asks once
// for every sent, unacknowledged message; a full store then took minutes of
// CPU to restore while the library's global lock stood every MQTT client of
// the process still. This store lists the folder once, at open, and keeps
// the keys in memory.
//
// It also knows how many messages it holds at every moment, those restored
// from disk included: what the endpoint refuses new payloads by.
//
// And it hands the library the queued publishes of the folder it opened with
// message ids of its own choice (numberQueuedPublishes), never writing them
// to disk.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <mqtt/exception.h>
#include <mqtt/iclient_persistence.h>

class MessageStore : public mqtt::iclient_persistence {
 public:
  explicit MessageStore(std::string persistenceDirectory);

  // Messages held: publishes queued ("c-") and sent, not yet acknowledged
  // ("s-"), in both protocol versions' keys.
  long messages() const { return messages_.load(); }
  // Whether `key` names a message (what messages() counts).
  static bool isMessageKey(const std::string& key);

  // The library's side; each raises mqtt::persistence_exception on failure.
  void open(const std::string& clientId, const std::string& serverURI) override;
  void close() override;
  void clear() override;
  bool contains_key(const std::string& key) override;
  // Oldest first within each kind: the library restores queued publishes in
  // this order.
  mqtt::string_collection keys() const override;
  void put(const std::string& key, const std::vector<mqtt::string_view>& buffers) override;
  std::string get(const std::string& key) const override;
  void remove(const std::string& key) override;

 private:
  std::string pathOf(const std::string& key) const { return folder_ + "/" + key + fileSuffix; }
  void listFolder();
  void numberQueuedPublishes();
  std::uint16_t restoredIdOf(const std::string& key) const;
  void forgetRestoredId(const std::string& key);
  void added(const std::string& key);
  void removed(const std::string& key);

  static constexpr const char* fileSuffix = ".msg";

  const std::string persistenceDirectory_;
  std::string folder_;
  mutable std::mutex lock_;
  std::unordered_set<std::string> keys_;  // guarded by lock_
  // The queued publishes found at open, by the number in their key, and the
  // id each is handed to the library with; 0 once the key was written or
  // removed. Guarded by lock_.
  std::vector<std::pair<unsigned long, std::uint16_t>> restoredIds_;
  std::atomic<long> messages_{0};
};

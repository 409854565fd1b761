// A fetch position counts the records before it as kept, and the MQTT
// library keeps them in files it never syncs: every write of the position
// file comes after a sync of the library's store. The renames of the file
// are watched with inotify; the store's sync (the real one, of the server's
// own directory) notes itself in the same sequence.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/cloud/persistence_sync.h"
#include "application/wireless/fetch_positions.h"
#include "application/wireless/logger_connection.h"
#include "support/logger_server.h"
#include "support/logger_visit.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// "sync" and "write" (a rename onto the watched file) in the order they
// happened.
class SyncsAndWrites {
 public:
  SyncsAndWrites(const std::string& directory, std::string file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), file_(std::move(file)) {
    EXPECT_GE(inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO), 0);
  }
  ~SyncsAndWrites() { ::close(fd_); }

  void synced() {
    std::lock_guard<std::mutex> guard(lock_);
    drain();
    seen_.push_back("sync");
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> guard(lock_);
    drain();
    return seen_;
  }

 private:
  void drain() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && file_ == event->name) seen_.push_back("write");
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  int fd_;
  std::string file_;
  std::mutex lock_;
  std::vector<std::string> seen_;
};

TEST(FetchPositionSync, EveryPositionWriteAfterRecordsFollowsOneSyncOfTheStore) {
  TempDir store;
  std::unique_ptr<SyncsAndWrites> order;
  LoggerServer server({{"A1"}}, [&](WirelessServerOptions& options) {
    const std::filesystem::path file(options.positionsFile);
    order = std::make_unique<SyncsAndWrites>(file.parent_path(), file.filename());
    options.syncStore = [&order, directory = store.path()] {
      order->synced();
      return syncPersistence(directory);
    };
  });
  visitOnce(server, {{"sno", "A1"}, {"periods", {{"1", 20}}}});
  ASSERT_EQ(publishAll(server, server.logger(0)).size(), 20u);
  EXPECT_EQ(fetchPositionOf(readFetchPositions(server.positionsFile()), "A1"), (FetchPosition{1, 20}));

  // The logger's start position counts no record: written without a sync.
  const std::vector<std::string> seen = order->seen();
  ASSERT_GE(seen.size(), 3u) << "the start position and at least one after records";
  EXPECT_EQ(seen[0], "write");
  for (std::size_t i = 1; i < seen.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], "sync");
    ASSERT_LT(i + 1, seen.size());
    EXPECT_EQ(seen[i + 1], "write");
  }
}

// A store that cannot be synced may have lost what it was handed: the
// position stays where it was in the file until a sync succeeds.
TEST(FetchPositionSync, APositionIsNotWrittenWhileTheStoreCannotBeSynced) {
  TempDir dir;
  const std::string file = dir.file("wlDeviceRecords.json");
  dir.write("wlDeviceRecords.json", R"({"A1":{"last_period":1,"last_record":4}})");
  bool syncs = false;
  int asked = 0;
  FetchPositions positions(file, [&] {
    ++asked;
    return syncs;
  });
  bool after = false;
  positions.update("A1", {1, 12}, false, [&] { after = true; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(fetchPositionOf(readFetchPositions(file), "A1"), (FetchPosition{1, 4}));
  EXPECT_FALSE(after) << "work waiting for the position runs only once it is in the file";
  // A new logger's start alone needs no sync, but this write would carry
  // the position above along.
  positions.adopt("B2");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fetchPositionOf(readFetchPositions(file), "B2"), std::nullopt);

  syncs = true;
  positions.retryFailedWrite();
  EXPECT_EQ(fetchPositionOf(readFetchPositions(file), "A1"), (FetchPosition{1, 12}));
  EXPECT_EQ(fetchPositionOf(readFetchPositions(file), "B2"), (FetchPosition{1, 0}));
  EXPECT_TRUE(after);
}

TEST(FetchPositionSync, TheStoreSyncTakesAMissingDirectoryAsNothingToSync) {
  TempDir dir;
  EXPECT_TRUE(syncPersistence(dir.path()));
  EXPECT_TRUE(syncPersistence(dir.file("absent")));
  dir.write("plain", "x");
  EXPECT_FALSE(syncPersistence(dir.file("plain"))) << "not a directory";
}

// The gateway's own sync is of the MQTT library's store, a fixed directory
// under /home: tried on a thread with a mount namespace of its own and a
// tmpfs over /home there, so the machine's /home is neither seen nor touched.
TEST(FetchPositionSync, TheGatewaysOwnSyncIsOfTheMqttStoreDirectory) {
  if (!std::filesystem::is_directory("/home")) GTEST_SKIP() << "no /home to mount a tmpfs over";
  const std::filesystem::path store = std::filesystem::path(piMqttPersistenceDirectory).parent_path();
  ASSERT_TRUE(store.string().starts_with("/home/")) << store << ": the tmpfs covers /home only";
  bool mounted = false;
  const bool inNamespace = inOwnMountNamespace([&] {
    mounted = mount("tmpfs", "/home", "tmpfs", 0, "size=1m") == 0;
    if (!mounted) return;
    const std::function<bool()> sync = WirelessServerOptions{}.syncStore;
    std::filesystem::create_directory(store.parent_path());
    std::ofstream(store) << "x";
    EXPECT_FALSE(sync()) << store << " is a file";
    std::filesystem::remove(store);
    std::filesystem::create_directory(store);
    EXPECT_TRUE(sync()) << store << " is a directory";
    EXPECT_EQ(umount("/home"), 0);
  });
  if (!inNamespace) GTEST_SKIP() << "no mount namespace to be had here (the test needs root)";
  if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted over /home here (the test needs root)";
}

}  // namespace

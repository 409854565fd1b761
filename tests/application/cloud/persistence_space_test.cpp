// Room for the MQTT store, on small file systems of this test's own: tmpfs
// mounts in a mount namespace of one thread.
#include "application/cloud/persistence_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace {

void writeFile(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'f'); }

void roomOnSmallFileSystems() {
  TempDir dir;
  const std::string store = dir.file("store");

  {
    SmallFileSystem small(store, "size=8m");
    ASSERT_TRUE(small.mounted());
    EXPECT_TRUE(persistenceHasRoom(store, 100));
    // 3 MB left: less than the reserve.
    writeFile(store + "/filler", 5 * 1024 * 1024);
    EXPECT_FALSE(persistenceHasRoom(store, 100));
    std::filesystem::remove(store + "/filler");
    // Room for the reserve, but not for a file of 1 MB besides.
    writeFile(store + "/filler", 3 * 1024 * 1024);
    EXPECT_TRUE(persistenceHasRoom(store, 100));
    EXPECT_FALSE(persistenceHasRoom(store, 1024 * 1024 + 1));
  }

  {
    // Space enough, but hardly any files left to create.
    SmallFileSystem small(store, "size=64m,nr_inodes=100");
    ASSERT_TRUE(small.mounted());
    EXPECT_TRUE(persistenceHasRoom(store, 100));
    for (int i = 0; i < 40; ++i) writeFile(store + "/m" + std::to_string(i), 10);
    EXPECT_FALSE(persistenceHasRoom(store, 100));
  }

  // What cannot be examined is left to the library.
  EXPECT_TRUE(persistenceHasRoom(dir.file("missing"), 100));
}

TEST(PersistenceSpace, NeedsTheFileAndTheReserveAndSomeInodes) {
  if (!inOwnMountNamespace(roomOnSmallFileSystems)) GTEST_SKIP() << "no mount namespaces here";
}

}  // namespace

#pragma once

// Small file systems of a test's own: a tmpfs mounted in a mount namespace
// of one thread, which nothing outside that thread sees and which goes with
// it. Needs the rights to make mount namespaces (root).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// Runs `body` on a thread of its own in a mount namespace of its own; false,
// without running it, where there are no mount namespaces to be had.
inline bool inOwnMountNamespace(const std::function<void()>& body) {
  bool entered = false;
  std::thread own([&] {
    if (unshare(CLONE_NEWNS) != 0) return;
    entered = true;
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    body();
  });
  own.join();
  return entered;
}

// A tmpfs on `directory` (made when missing) with `options` such as
// "size=8m", for as long as this lives; on the thread of inOwnMountNamespace.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string directory, const std::string& options) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    mounted_ = mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    EXPECT_TRUE(mounted_) << directory_ << " " << options;
  }
  ~SmallFileSystem() {
    if (mounted_) {
      EXPECT_EQ(umount(directory_.c_str()), 0) << directory_;
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

// Writes to `path` until its file system has no room left.
inline void fillUp(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string block(1 << 16, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// A small disk for the tests of writes that run out of space: a size-limited tmpfs
// mounted on a temporary folder, and a file that takes every byte still free on it.
// Mounting needs root (CI runs the tests as root); elsewhere mounted() is false and the
// tests skip.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

class SmallDisk {
 public:
  using path = std::filesystem::path;

  explicit SmallDisk(size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-disk-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    base_ = tmpl;
    dir_ = base_ / "disk";
    std::filesystem::create_directory(dir_);
    // The test process gets a mount namespace of its own, so that the small disk goes
    // with the process even when a test crashes before unmounting it.
    static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own;
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    unfill();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const path& dir() const { return dir_; }
  static constexpr const char* kFiller = "filler";

  // Writes the filler file until the disk refuses more: afterwards every write that needs
  // a new block fails with ENOSPC. Plain system calls, so the engine's test hook does not
  // see them.
  void fill() {
    const std::string path = (dir_ / kFiller).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::vector<char> block(1 << 16, 'x');
    for (size_t n : {size_t(1) << 16, size_t(4096), size_t(1)})
      while (::write(fd, block.data(), n) == ssize_t(n)) {
      }
    ::close(fd);
  }
  void unfill() {
    if (!dir_.empty()) ::unlink((dir_ / kFiller).c_str());
  }
  bool full() const {
    struct statvfs s;
    return ::statvfs(dir_.c_str(), &s) == 0 && s.f_bavail == 0;
  }

 private:
  path base_, dir_;
  bool mounted_ = false;
};

}  // namespace enginetest

// A file opened by path with positioned reads and writes, whole-file OS locks and
// the case-insensitive companion lookup. Reports OS errors as errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class File {
 public:
  enum class Lock { None, Shared, Exclusive };

  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file; takes the lock without waiting. Returns 0 or an errno;
  // a lock held by another process gives EWOULDBLOCK.
  int open(const std::string& path, bool writable, Lock lock);
  // Creates the file or empties an existing one, and locks it exclusively.
  int create(const std::string& path);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Reads up to n bytes at off; returns the bytes read (fewer at the end of file), -1 on error.
  long long pread(void* buf, size_t n, uint64_t off) const;
  // Writes all n bytes at off; false on error (errno kept in lastError()).
  bool pwrite(const void* buf, size_t n, uint64_t off);
  bool truncate(uint64_t size);
  bool sync();
  uint64_t size() const;  // current size, 0 on error
  int lastError() const { return err_; }

 private:
  int fd_ = -1;
  std::string path_;
  mutable int err_ = 0;
};

// For tests: a function called before each change the engine makes on disk (a write,
// a cut, a creation, a forced write, a rename, an erase), so that a test can stop the
// process at each of them. Empty by default.
void setDiskChangeHook(std::function<void()> hook);
void noteDiskChange();

// Path with its extension (after the last '.' of the last component) replaced by ext
// (ext includes the dot); when the name has no extension, ext is appended.
std::string replaceExtension(const std::string& path, const std::string& ext);
// The name a table file's new memo file gets: ".fpt" in place of its extension, in
// upper case (".FPT") when the table's extension is written in upper case.
std::string memoNameFor(const std::string& tablePath);
// True when the last path component has a '.' extension.
bool hasExtension(const std::string& path);
// Last path component.
std::string fileName(const std::string& path);
// Last path component without its extension.
std::string baseName(const std::string& path);

}  // namespace engine

/*
 * Wraps a POSIX file descriptor for the table engine. Paths are converted from code page 1252 to
 * UTF-8 before each OS call, and files are opened or created under a non-blocking whole-file
 * flock. Reads and writes are positioned and retried until complete, and each failing call keeps
 * its errno in err_ for lastError(). Every write, cut, sync and creation first calls the test
 * hook.
 */
#include "engine/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/db.h"
#include "rt/codepage.h"

namespace engine {

namespace {
// A function-local static, so the hook exists before any caller uses it; it stays empty until
// setDiskChangeHook fills it, and until then noteDiskChange does nothing.
std::function<void()>& diskChangeHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void setDiskChangeHook(std::function<void()> hook) {
  diskChangeHook() = std::move(hook);
}

void noteDiskChange() {
  if (diskChangeHook()) diskChangeHook()();
}

File::~File() {
  close();
}

File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), err_(o.err_) {
  // The moved-from object gets fd -1, so its destructor does not close the descriptor now owned
  // here.
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    err_ = o.err_;
    o.fd_ = -1;
  }
  return *this;
}

static int takeLock(int fd, File::Lock lock) {
  if (lock == File::Lock::None) return 0;
  // flock locks belong to the open file description, so a second open of the same
  // file (in this or another process) sees them.
  int op = (lock == File::Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
  // interrupted call is retried.
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int File::open(const std::string& path, bool writable, Lock lock) {
  close();
  int fd;
  do {
    fd = ::open(osPath(path).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err_ = errno;
  struct stat st;
  // Opening a directory read-only can succeed, so it is refused here as EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return err_ = EISDIR;
  }
  // On a refused lock the descriptor is closed and fd_ stays -1, so no half-open file is left.
  if (int e = takeLock(fd, lock)) {
    ::close(fd);
    return err_ = e;
  }
  fd_ = fd;
  path_ = path;
  return err_ = 0;
}

int File::create(const std::string& path) {
  close();
  noteDiskChange();
  // Open without truncating first so a file another process holds is not emptied.
  int fd;
  do {
    fd = ::open(osPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err_ = errno;
  // The lock comes before ftruncate: if another process holds the file, create fails with
  // EWOULDBLOCK and its contents stay intact.
  if (int e = takeLock(fd, Lock::Exclusive)) {
    ::close(fd);
    return err_ = e;
  }
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return err_ = e;
  }
  fd_ = fd;
  path_ = path;
  return err_ = 0;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

long long File::pread(void* buf, size_t n, uint64_t off) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return -1;
    }
    // At end of file the count so far is returned, so a read past the end gives a short count or 0
    // rather than -1.
    if (r == 0) break;
    done += size_t(r);
  }
  return (long long)done;
}

bool File::pwrite(const void* buf, size_t n, uint64_t off) {
  noteDiskChange();
  size_t done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return false;
    }
    // A write of zero bytes would loop forever; it is reported as ENOSPC.
    if (r == 0) {
      err_ = ENOSPC;
      return false;
    }
    done += size_t(r);
  }
  return true;
}

bool File::truncate(uint64_t size) {
  noteDiskChange();
  if (::ftruncate(fd_, off_t(size)) != 0) {
    err_ = errno;
    return false;
  }
  return true;
}

bool File::sync() {
  noteDiskChange();
  if (::fsync(fd_) != 0) {
    err_ = errno;
    return false;
  }
  return true;
}

uint64_t File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    err_ = errno;
    return 0;
  }
  return uint64_t(st.st_size);
}

static size_t lastSlash(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? 0 : s + 1;
}

bool hasExtension(const std::string& path) {
  size_t start = lastSlash(path);
  size_t dot = path.rfind('.');
  // The dot must lie after the last slash and not be the name's first character: "a/.cfg" has no
  // extension, "a/b.cfg" has one.
  return dot != std::string::npos && dot >= start && dot > start;
}

std::string replaceExtension(const std::string& path, const std::string& ext) {
  size_t start = lastSlash(path);
  size_t dot = path.rfind('.');
  // For example "dir/.x" with ".dbf" gives "dir/.x.dbf", and "t.old" gives "t.dbf".
  if (dot == std::string::npos || dot < start || dot == start) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string memoNameFor(const std::string& path) {
  size_t start = lastSlash(path);
  size_t dot = path.rfind('.');
  bool upper = false;
  if (dot != std::string::npos && dot > start) {
    bool lower = false;
    for (size_t i = dot + 1; i < path.size(); ++i) {
      upper = upper || (path[i] >= 'A' && path[i] <= 'Z');
      lower = lower || (path[i] >= 'a' && path[i] <= 'z');
    }
    // Upper case only when the extension has an upper-case letter and no lower-case one: "T.DBF"
    // gives "T.FPT", while "T.Dbf" and "T.123" give "T.fpt".
    upper = upper && !lower;
  }
  return replaceExtension(path, upper ? ".FPT" : ".fpt");
}

std::string fileName(const std::string& path) {
  return path.substr(lastSlash(path));
}

std::string baseName(const std::string& path) {
  size_t start = lastSlash(path);
  std::string name = path.substr(start);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Compares two names without regard to ASCII letter case (file names on the disk are
// plain bytes; the code page's own case pairs are used for the accented letters).
static bool sameNoCase(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (rt::upperByte((unsigned char)a[i]) != rt::upperByte((unsigned char)b[i])) return false;
  }
  return true;
}

std::string osPath(const std::string& path) { return rt::cp1252ToUtf8(path); }

std::string findFileNoCase(const std::string& path) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(osPath(path).c_str(), &st) == 0) return path;
  size_t start = lastSlash(path);
  // dir keeps its trailing slash, so dir + entry rebuilds the full path; an empty dir means the
  // current directory.
  std::string dir = start ? path.substr(0, start) : std::string();
  std::string name = path.substr(start);
  if (name.empty()) return {};
  DIR* d = ::opendir(dir.empty() ? "." : osPath(dir).c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    // Names on disk are UTF-8; compare them in the code page the program holds.
    const std::string entry = rt::utf8ToCp1252(e->d_name);
    if (sameNoCase(entry.c_str(), name)) {
      std::string candidate = dir + entry;
      // Directories with a matching name are skipped; the first regular match in readdir order is
      // returned, or an empty string when none is found.
      if (::stat(osPath(candidate).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        found = candidate;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace engine

// SPDX-License-Identifier: MIT
#include "file_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vumbrel::engine {
namespace {

// Whether `nativePath` itself (not a link's target) is the file of `device`
// and `inode`.
bool names(const std::string& nativePath, dev_t device, ino_t inode) {
  struct stat st {};
  return ::lstat(nativePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device &&
         st.st_ino == inode;
}

constexpr int kNoUnnamedFile = -2;

// Creates the file unnamed in `nativePath`'s folder, locks it, and only then
// links it under the name, so that the name never stands for a live
// writer's file before that file is locked: a clean-up of leftovers running
// at that moment (a row's restart, another process) cannot take it. The link
// fails if anything, a dangling link included, has the name. Returns the
// descriptor, -1 with errno set, or kNoUnnamedFile where the file system or
// the system cannot do this (no O_TMPFILE, no /proc, no hard links).
int createLockedThenNamed(const std::string& nativePath) {
  const size_t slash = nativePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : nativePath.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return kNoUnnamedFile;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, nativePath.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return fd;
  const int failure = errno;
  ::close(fd);
  if (failure == EEXIST) {
    errno = failure;
    return -1;
  }
  return kNoUnnamedFile;
}

}  // namespace

std::unique_ptr<FileWriter> FileWriter::create(const std::string& nativePath, std::string& error,
                                               int& code) {
  int fd = createLockedThenNamed(nativePath);
  if (fd == kNoUnnamedFile)
    fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    code = errno;
    error = std::strerror(code);
    return nullptr;
  }
  struct stat st {};
  const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lockFd < 0 || ::fstat(fd, &st) != 0) {
    code = errno;
    error = std::strerror(code);
    if (lockFd >= 0) ::close(lockFd);
    ::close(fd);  // left unlocked: the next clean-up takes it
    return nullptr;
  }
  // Where the file had to be created under its name, a clean-up of leftovers
  // that opened it before the lock may hold it now, or have removed the
  // name: the name is then not ours. (Locking again through the same open
  // file, as after createLockedThenNamed, keeps the lock.)
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names(nativePath, st.st_dev, st.st_ino)) {
    code = EEXIST;
    error = std::strerror(code);
    ::close(lockFd);
    ::close(fd);
    return nullptr;
  }
  code = 0;
  return std::unique_ptr<FileWriter>(new FileWriter(fd, lockFd, nativePath, st.st_dev, st.st_ino));
}

FileWriter::~FileWriter() {
  close();
  release();
}

bool FileWriter::resize(int64_t size, std::string& error) {
  std::shared_lock lock(gate_);
  if (closed_) {
    error = "the file is closed";
    return false;
  }
  if (size > 0 && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool FileWriter::truncate(std::string& error) {
  std::unique_lock lock(gate_);
  if (closed_) {
    error = "the file is closed";
    return false;
  }
  if (::ftruncate(fd_, 0) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

FileWriter::Result FileWriter::writeAt(int64_t offset, const char* data, std::size_t length,
                                       const std::function<void()>& committed, std::string& error) {
  std::shared_lock lock(gate_);
  if (closed_) return Result::Closed;
  while (length > 0) {
    const ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return Result::Failed;
    }
    if (n == 0) {
      error = "nothing written";
      return Result::Failed;
    }
    data += n;
    offset += n;
    length -= static_cast<std::size_t>(n);
  }
  if (committed) committed();
  return Result::Written;
}

int64_t FileWriter::size() const {
  std::shared_lock lock(gate_);
  struct stat st {};
  if (closed_ || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int FileWriter::duplicate() const {
  std::shared_lock lock(gate_);
  return closed_ ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool FileWriter::close(std::string& error) {
  std::unique_lock lock(gate_);
  if (closed_) return true;
  closed_ = true;
  // Not retried on EINTR: the descriptor is released either way. The
  // duplicate keeps the lock, and the system still reports a failed
  // write-back (NFS) at this close.
  if (::close(fd_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool FileWriter::ownsName() const { return names(path_, device_, inode_); }

bool FileWriter::removeName() {
  // Between the check and the unlink only a writer that ignores the lock
  // could put another file under the name.
  return ownsName() && ::unlink(path_.c_str()) == 0;
}

void FileWriter::release() {
  std::unique_lock lock(gate_);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

bool removeUnlockedFile(const std::string& nativePath) {
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      names(nativePath, st.st_dev, st.st_ino))
    removed = ::unlink(nativePath.c_str()) == 0;
  ::close(fd);  // the lock goes with it
  return removed;
}

}  // namespace vumbrel::engine

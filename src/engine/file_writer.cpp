// SPDX-License-Identifier: MIT
#include "file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vumbrel::engine {

std::unique_ptr<FileWriter> FileWriter::create(const std::string& nativePath, std::string& error,
                                               int& code) {
  const int fd =
      ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    code = errno;
    error = std::strerror(code);
    return nullptr;
  }
  code = 0;
  return std::unique_ptr<FileWriter>(new FileWriter(fd));
}

FileWriter::~FileWriter() { close(); }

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
  // Not retried on EINTR: the descriptor is released either way.
  if (::close(fd_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vumbrel::engine

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

namespace vumbrel::engine {

// The temporary file of one task, written by several connections at their
// own offsets (pwrite). Once close() has returned no write reaches the file
// any more, even from a connection that outlived its task: writes and close
// exclude each other.
class FileWriter {
 public:
  // Creates `nativePath` as a new regular file: never opens one that exists
  // and never follows a symbolic link. nullptr on failure, with errno's text
  // in `error` and errno in `code`.
  static std::unique_ptr<FileWriter> create(const std::string& nativePath, std::string& error,
                                            int& code);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Sets the file's size at once, so that every block can be written in
  // place. False with errno's text in `error`.
  bool resize(int64_t size, std::string& error);

  enum class Result { Written, Closed, Failed };
  // Writes all `length` bytes at `offset`, then runs `committed` while close()
  // is still held off, so that the caller's count of written bytes is never
  // behind a final state taken after close(). Failed sets errno's text.
  Result writeAt(int64_t offset, const char* data, std::size_t length,
                 const std::function<void()>& committed, std::string& error);
  // The file's size on disk, or -1.
  int64_t size() const;
  // A new descriptor of the open file (close-on-exec) that the caller owns
  // and closes; -1 once close() has run or when the system has none to give.
  // Writes through it are the caller's: close() does not stop them.
  int duplicate() const;
  // Ends all writing and closes the file; waits for a write under way.
  // False, with errno's text in `error`, when the system's close failed (the
  // data may not have reached the file); a second call returns true.
  bool close(std::string& error);
  void close() {
    std::string ignored;
    close(ignored);
  }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  mutable std::shared_mutex gate_;
  int fd_;
  bool closed_ = false;
};

}  // namespace vumbrel::engine

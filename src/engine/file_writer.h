// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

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
//
// The file is locked (flock, exclusive) from its creation until release():
// a clean-up of leftovers, in this process or another, takes only a file
// whose lock it can take. Every step by name (the rename, a removal) first
// checks that the name still is this file (device and inode), so a task
// never moves or removes a file that another writer put under the name.
class FileWriter {
 public:
  // Creates `nativePath` as a new regular file, locked: never opens one that
  // exists and never follows a symbolic link. nullptr on failure, with
  // errno's text in `error` and errno in `code`; `code` is EEXIST also when
  // another writer took the name between the creation and the lock.
  static std::unique_ptr<FileWriter> create(const std::string& nativePath, std::string& error,
                                            int& code);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  const std::string& path() const { return path_; }

  // Sets the file's size at once, so that every block can be written in
  // place. False with errno's text in `error`.
  bool resize(int64_t size, std::string& error);
  // Empties the file for a fresh start, keeping the descriptor and the lock.
  bool truncate(std::string& error);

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
  // data may not have reached the file); a second call returns true. The
  // lock stays until release().
  bool close(std::string& error);
  void close() {
    std::string ignored;
    close(ignored);
  }
  // Whether path() still names this file, not another one or a link.
  bool ownsName() const;
  // Removes path() when it still names this file; false when it did not.
  bool removeName();
  // Gives the lock up; from then on any clean-up may take the file.
  void release();

 private:
  FileWriter(int fd, int lockFd, std::string path, dev_t device, ino_t inode)
      : fd_(fd), lockFd_(lockFd), path_(std::move(path)), device_(device), inode_(inode) {}
  mutable std::shared_mutex gate_;
  int fd_;
  int lockFd_;  // a duplicate that keeps the lock across close()
  const std::string path_;
  const dev_t device_;
  const ino_t inode_;
  bool closed_ = false;
};

// Removes the temporary file `nativePath` that no writer holds (a crashed
// one's): only a regular file whose lock can be taken, and only while the
// name still is the file locked. False when there is none or it is in use.
bool removeUnlockedFile(const std::string& nativePath);

}  // namespace vumbrel::engine

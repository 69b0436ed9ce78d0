// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_data.h"
#include "engine/task_param.h"

namespace vumbrel {

// One engine object holds at most one task. A task that ends, by completion,
// stop or failure, is detached, and the object can take a new one.
//
// Every operation may be called from any thread, also concurrently on the
// same object. The engine never calls a callback while it holds one of its
// own locks, and once stopTask or destroyEngine has returned, no callback of
// that task is running or will run again.
struct Download;
class CookieStore;

// The longest file name the file system takes, in bytes (of UTF-8).
inline constexpr size_t kMaxFileNameBytes = 255;
// The most bytes the engine adds to a local path's file name: a rename mark
// "(99)" (type 18) and the temporary file's ".part". A longer name is cut
// (see addTask); a caller that keeps its names this much shorter than
// kMaxFileNameBytes gets them as they are.
inline constexpr size_t kLocalNameRoomBytes = 9;

// Settings of an engine object that the task record does not carry. They
// apply to the tasks added after they are set; tests shorten the waits.
struct EngineTuning {
  std::string caFile;        // certificates trusted for HTTPS; empty: the system's store
  int32_t retries = 5;       // tries of a broken connection after the first, per block
  int32_t retryDelay = 250;  // ms before the first retry; doubles with each one, at most 4 s
  // The longest wait, in ms, that a server's Retry-After (on 429 or 5xx) is
  // granted before the retry; a longer request is cut to this.
  int32_t retryAfterLimit = 30000;
  // When > 0: the record's connect, send and receive time-outs are cut to at
  // most this many ms (tests make stalls short without touching the record).
  int32_t timeoutLimit = 0;
  // For tests: asked on the task's threads before a step of its file work:
  // "write" (each write), "close" and "rename" (when the file is placed),
  // "remove" (when the temporary file goes), and "noreplace" and "link" (the
  // two ways of renaming without replacing). True makes that step fail as
  // the system call would ("noreplace" and "link" as on a file system that
  // has neither); a hook that sleeps is a slow file system, one that throws
  // an error the engine did not foresee.
  std::function<bool(const std::string& step)> failFileStep;
  // The cookies the page requests stored (the program's WebSession's); null
  // for none. An HLS task's requests (playlists, keys, segments) each carry
  // those stored for their own host (cookieKey), also after a redirect.
  std::shared_ptr<CookieStore> cookies;
  // For tests: called on an HLS task's connection (0 the first) before each
  // part it downloads; whatever it throws ends the task as a failure there
  // would (an allocation that fails, say).
  std::function<void(int connection)> beforeHlsPart;
  // Dynamic segmentation: a connection that runs out of work takes over part
  // of another's block only when more than splitMin bytes are left of it and
  // that block's connection would need more than splitAfter ms for them (a
  // new request costs time of its own). The defaults were chosen by
  // measurement (docs/performance.md); other values are for measuring.
  int64_t splitMin = 256 * 1024;
  int32_t splitAfter = 300;
};

Download* createEngine();
void setEngineTuning(Download* engine, const EngineTuning& tuning);
// Stops the task as stopTask does, then releases the object.
void destroyEngine(Download* engine);

struct EngineDeleter {
  void operator()(Download* engine) const { destroyEngine(engine); }
};
using EnginePtr = std::unique_ptr<Download, EngineDeleter>;

// With no task held: copies the record and starts the download in the
// background. With a task held: changes nothing and returns false.
//
// The task writes into a temporary file beside the local path
// (temporaryPath), created exclusively when the task begins, and renames it
// to the local path only once every block is written, the size agrees and
// the file is closed; an older file of that name is replaced only then. A
// stop, a failure or a destroy removes the temporary file, so the local path
// holds either nothing new or the whole file. The report (type 16) that
// brings the downloaded bytes up to the total comes after the rename.
// localPath is a file-system path, used as it is, except that a file name
// too long to take ".part" (or a rename mark) is cut at a UTF-8 character
// boundary before its extension; the path reported back (type 3,
// getLocalPath) is the one written, in the same form.
//
// The temporary file is locked (flock) while its task lives. The task
// renames or removes it only while the name still is its own file (same
// device and inode): a file that another writer put under the name is never
// moved or removed. removeLeftoverTemporary removes only an unlocked one.
//
// A name is taken when a file or its temporary file exists: the task then
// asks type 18 (c: the wanted path). Answer 2 replaces an existing file at
// the end, when its temporary name is free; otherwise, and for answer 0, the
// task takes the first free name(n).ext.
//
// Requests after the first carry If-Range with the first response's strong
// ETag (else its Last-Modified), whatever that response was. A whole body
// (or another validator) in answer to a later request means the file
// changed: the task starts over from byte 0 in its emptied temporary file,
// once, when the new version has the same size (a second change, also one
// seen by another connection after the start over, fails it), and fails at
// once when the size differs. A whole body that names the same version is a
// server that ignores ranges: it is used from the byte the request wanted.
//
// Segments: a file whose server honours ranges is split into threadCount
// blocks when the first response arrives. The first response (asked as
// "bytes=0-") reads on into the next block while that block's connection has
// received nothing yet; that connection then looks for other work. A
// connection that finishes its block takes a block another one handed back,
// else a share of the block that would take longest (more than
// EngineTuning::splitMin bytes left, and its connection too slow to end
// within splitAfter ms, or quiet), sized from the two connections' paces and
// the idle one's time to first byte so that both end together; a block whose
// connection has delivered nothing for 1.5 s is taken over whole. The busy
// connection stops exactly where the new block begins, and the task ends as
// soon as every byte is in place. A split adds a
// block to the task data; the thread list keeps threadCount connections. A
// connection in trouble hands its block back while it waits to retry, and
// one that runs out of tries leaves it to the others; only the last
// connection's failure fails the task.
//
// Connections: connectTimeout bounds connecting (TCP and TLS); a connection
// that receives nothing for receiveTimeout (before its first byte, for the
// three time-outs together, since sending the request is part of it) counts
// as broken and is tried again from its last written byte. receiveBlockSize is
// libcurl's receive size under a speed limit; without one the engine reads in
// 512 KiB (or larger, if asked) steps, which costs less CPU per byte. Bytes are written in chunks
// of up to 512 KiB, at least every 200 ms; each written chunk is one type 16 (a: thread 1..n, b:
// the file offset just past it) and counts as done in the task data only
// once written.
//
// HLS: when the first reply is a playlist (its content type, or a body that
// starts with "#EXTM3U"), the task downloads the stream instead: the variant
// with the highest bandwidth (and its separate audio rendition), AES-128
// segments decrypted, over threadCount connections, each part retried on its
// own. Every part's size is learnt first; the total (type 3 and the task
// data) is the sum of the parts' sizes, and "downloaded" counts the parts
// written. The parts go to a hidden private folder in the save folder and are
// remuxed by stream copy into an MP4 written through the temporary file's
// descriptor, which is renamed as above. A live stream or one with DRM fails
// the task; no file is left. A reply that starts with "#EXTM3U" but has no
// EXT-X- tag (a list of files) is downloaded as it is.
bool addTask(Download* engine, const TaskParam& param);
// With a live task: stops it, waits up to stopWait for its threads and its
// file work (closing and removing the temporary file), writes its final
// state into taskData and detaches it. A task whose threads or file work
// outlast stopWait finishes them alone (it still removes its temporary
// file), but calls back no more: from the return on, none of its callbacks
// runs. Only a callback that is running at the deadline is waited for.
// Otherwise changes nothing and returns false. `number` is passed through by
// the caller and has no effect.
bool stopTask(Download* engine, std::string& taskData, int number);
// The temporary file that a task for `localPath` writes (both file-system
// paths).
std::string temporaryPath(const std::string& localPath);
// Removes the temporary file of `localPath` when no task (of any process)
// holds it: a leftover of a crash. False when there is none or it is in use.
bool removeLeftoverTemporary(const std::string& localPath);

// With a live task: writes its current state into taskData.
bool getTaskData(Download* engine, std::string& taskData);
// Decodes taskData alone (the object is not consulted and may be null):
// ItemTotalSize or ItemDownloaded; -1 for an empty or undecodable byte string
// or an unknown item. `block` is accepted for the callers' sake; 0 means the
// whole task.
int64_t getTaskDataItem(Download* engine, const std::string& taskData, int item, int block);
// The live task's thread identifiers (at most 511), in order; unchanged with no task.
void getThreadList(Download* engine, std::vector<int32_t>& threads);
// The path the live task writes to; empty with no task.
std::string getLocalPath(Download* engine);
// The live task's id (unique in the process), or -1.
int32_t getTaskId(Download* engine);

}  // namespace vumbrel

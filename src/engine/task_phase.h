// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>

namespace vumbrel::engine {

// The life of one download task. Every change goes through
// canEnter(from, to); the task keeps no other flag that says where it is.
//
//   Created -> Preparing -> Connecting -> Transferring -> Finishing -> Ended -> Quiet
//   Transferring -> Restarting -> Connecting      (once: the file changed)
//   any of the first five -> Stopping | Failing -> Ended
//
// Preparing chooses the local path and creates the temporary file;
// Connecting waits for the first usable response; Restarting waits for the
// connections to end before the task starts over from byte 0; Finishing is
// the end after every connection has returned on its own, where the verdict
// is still open (the file is closed and renamed there). Stopping and Failing are ends that
// were asked for: the first one asked wins. From Ended on the task is
// detached; Quiet follows once its last callback has returned.
enum class TaskPhase {
  Created,
  Preparing,
  Connecting,
  Transferring,
  Restarting,
  Stopping,
  Failing,
  Finishing,
  Ended,
  Quiet,
};

constexpr bool canEnter(TaskPhase from, TaskPhase to) {
  using P = TaskPhase;
  switch (to) {
    case P::Preparing:
      return from == P::Created;
    case P::Connecting:
      return from == P::Preparing || from == P::Restarting;
    case P::Transferring:
      return from == P::Connecting;
    case P::Restarting:
      return from == P::Transferring;
    case P::Stopping:
    case P::Failing:
      return from == P::Created || from == P::Preparing || from == P::Connecting ||
             from == P::Transferring || from == P::Restarting;
    case P::Finishing:
      return from == P::Connecting || from == P::Transferring;
    case P::Ended:
      return from == P::Stopping || from == P::Failing || from == P::Finishing;
    case P::Quiet:
      return from == P::Ended;
    case P::Created:
      return false;
  }
  return false;
}

// Whether the task's connections must end: every phase after the transfer.
constexpr bool halting(TaskPhase phase) { return phase >= TaskPhase::Restarting; }

constexpr const char* phaseName(TaskPhase phase) {
  switch (phase) {
    case TaskPhase::Created:
      return "Created";
    case TaskPhase::Preparing:
      return "Preparing";
    case TaskPhase::Connecting:
      return "Connecting";
    case TaskPhase::Transferring:
      return "Transferring";
    case TaskPhase::Restarting:
      return "Restarting";
    case TaskPhase::Stopping:
      return "Stopping";
    case TaskPhase::Failing:
      return "Failing";
    case TaskPhase::Finishing:
      return "Finishing";
    case TaskPhase::Ended:
      return "Ended";
    case TaskPhase::Quiet:
      return "Quiet";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, TaskPhase phase) {
  return out << phaseName(phase);
}

}  // namespace vumbrel::engine

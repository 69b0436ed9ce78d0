// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>

namespace vumbrel::engine {

// The life of one download task. Every change goes through
// canEnter(from, to); the task keeps no other flag that says where it is.
//
//   Created -> Preparing -> Connecting -> Transferring -> Finishing -> Ended -> Quiet
//   any of the first four -> Stopping | Failing -> Ended
//
// Preparing chooses the local path; Connecting waits for the first usable
// response; Finishing is the end after every connection has returned on its
// own, where the verdict is still open. Stopping and Failing are ends that
// were asked for: the first one asked wins. From Ended on the task is
// detached; Quiet follows once its last callback has returned.
enum class TaskPhase {
  Created,
  Preparing,
  Connecting,
  Transferring,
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
      return from == P::Preparing;
    case P::Transferring:
      return from == P::Connecting;
    case P::Stopping:
    case P::Failing:
      return from == P::Created || from == P::Preparing || from == P::Connecting ||
             from == P::Transferring;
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
constexpr bool halting(TaskPhase phase) { return phase >= TaskPhase::Stopping; }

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

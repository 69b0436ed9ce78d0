// SPDX-License-Identifier: MIT
#include "task_phase.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vumbrel::engine {
namespace {

using P = TaskPhase;

// Checks all hundred ordered pairs of the ten phases against the table. Any pair not drawn there
// must be refused, and that includes staying in the same phase.
TEST(TaskPhase, OnlyTheDrawnTransitionsAreAllowed) {
  const P all[] = {P::Created,  P::Preparing, P::Connecting, P::Transferring, P::Restarting,
                   P::Stopping, P::Failing,   P::Finishing,  P::Ended,        P::Quiet};
  const std::pair<P, P> allowed[] = {
      {P::Created, P::Preparing},
      {P::Preparing, P::Connecting},
      {P::Connecting, P::Transferring},
      {P::Transferring, P::Finishing},
      {P::Connecting, P::Finishing},
      {P::Created, P::Stopping},
      {P::Preparing, P::Stopping},
      {P::Connecting, P::Stopping},
      {P::Transferring, P::Stopping},
      {P::Created, P::Failing},
      {P::Preparing, P::Failing},
      {P::Connecting, P::Failing},
      {P::Transferring, P::Failing},
      {P::Stopping, P::Ended},
      {P::Failing, P::Ended},
      {P::Finishing, P::Ended},
      {P::Ended, P::Quiet},
      {P::Transferring, P::Restarting},
      {P::Restarting, P::Connecting},
      {P::Restarting, P::Stopping},
      {P::Restarting, P::Failing},
  };
  for (P from : all) {
    for (P to : all) {
      bool expected = false;
      // A pair is allowed only if both its ends match one table entry.
      for (const auto& [f, t] : allowed) expected = expected || (f == from && t == to);
      // The failure message prints the pair through the phases' stream operator, which is checked
      // in the next test.
      EXPECT_EQ(canEnter(from, to), expected) << from << " -> " << to;
    }
  }
  // The first end asked for wins; a finished transfer is not turned into a stop.
  EXPECT_FALSE(canEnter(P::Stopping, P::Failing));
  // Each end phase leads only to Ended, so no end can replace another once it has been entered.
  EXPECT_FALSE(canEnter(P::Failing, P::Stopping));
  EXPECT_FALSE(canEnter(P::Finishing, P::Stopping));
}

TEST(TaskPhase, ConnectionsEndFromTheFirstEndOnAndPhasesPrint) {
  // Among the phases checked, only Transferring is not halting. Restarting already counts as
  // halting, like the true end phases and Quiet.
  EXPECT_FALSE(halting(P::Transferring));
  EXPECT_TRUE(halting(P::Restarting));
  EXPECT_TRUE(halting(P::Stopping));
  EXPECT_TRUE(halting(P::Finishing));
  EXPECT_TRUE(halting(P::Quiet));
  std::ostringstream out;
  out << P::Transferring << "," << P::Quiet;
  // Phases print as their bare enumerator names, with no prefix or number.
  EXPECT_EQ(out.str(), "Transferring,Quiet");
}

}  // namespace
}  // namespace vumbrel::engine

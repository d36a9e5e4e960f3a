// The fixture shared by the link tests: a scripted transport in the driver table, a stepping
// clock for the box control's waits, and a clean transmit buffer (with the standard allocator)
// before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "link/link_primitives.h"
#include "tests/link/scripted_transport.h"

namespace brenvale::test {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { TxRelease(); }
  ~LinkTest() override {
    TxRelease();
    g_link.allocate = &std::realloc;
  }

  ScriptedTransport fake;
  SteppingClock clock;
};

// Runs f and returns the CError code it raised (the test fails when it raises none).
template <typename F>
EError CodeOf(F&& f) {
  try {
    f();
  } catch (const CError& error) {
    return error.GetCode();
  }
  ADD_FAILURE() << "no CError was raised";
  return EError{};
}

// Runs f and returns the refused flash step it raised (the test fails when it raises none).
template <typename F>
std::optional<CStepError> StepErrorOf(F&& f) {
  try {
    f();
  } catch (const CStepError& error) {
    return error;
  }
  ADD_FAILURE() << "no CStepError was raised";
  return std::nullopt;
}

// The process's transmit buffer, as the tests look at it.
inline const TxBuffer& Tx() { return g_link.tx; }

}  // namespace brenvale::test

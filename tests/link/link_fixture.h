// The fixture shared by the link tests: a scripted transport in the driver table, a stepping
// clock, and a clean transmit buffer before and after each test.
#pragma once

#include <gtest/gtest.h>

#include "link/link_primitives.h"
#include "tests/link/scripted_transport.h"

namespace brenvale::test {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { TxRelease(); }
  ~LinkTest() override { TxRelease(); }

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

// Runs f and returns the step code (plain int) it raised, or -100 when it raised none.
template <typename F>
int StepOf(F&& f) {
  try {
    f();
  } catch (int step) {
    return step;
  }
  ADD_FAILURE() << "no step code was raised";
  return -100;
}

}  // namespace brenvale::test

// A fixture for the D2XX driver over the simulated D2XX library. The driver loads the library by
// its file name through the ordinary search (ctest points LD_LIBRARY_PATH at the simulated
// build); the fixture loads the same file to configure the devices and read the call log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "sim/d2xx/sim_d2xx_control.h"
#include "transport/d2xx_driver.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

namespace brenvale::test {

class D2xxFixture : public ::testing::Test {
 protected:
  explicit D2xxFixture(const char* libraryFileName = kD2xxLibraryFileName)
      : m_sim(libraryFileName) {}

  void SetUp() override {
    ASSERT_TRUE(m_sim.IsLoaded()) << "the simulated D2XX library was not found";
    D2xxExitCleanup();
    SelectD2xx();
  }

  void TearDown() override {
    D2xxExitCleanup();
    UseAutoDetect();
    g_d2xxDriver.clock = &ClockMs;
    if (m_sim.IsLoaded()) m_sim.Configure(nullptr);
  }

  // Attaches the devices the text describes (sim/d2xx/sim_d2xx_config.h) and clears the log.
  void Attach(const std::string& text) {
    ASSERT_EQ(m_sim.Configure(text.c_str()), 0) << m_sim.LastError();
    m_sim.ClearCalls();
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (std::size_t i = 0; i < m_sim.CallCount(); ++i) calls.emplace_back(m_sim.Call(i));
    return calls;
  }

  // Runs what and returns the CError it throws, if any.
  template <typename What>
  static std::optional<CError> CaughtError(What what) {
    try {
      what();
    } catch (const CError& error) {
      return error;
    }
    return std::nullopt;
  }

  // Runs what and returns the code of the CError it throws (0 when it throws none).
  template <typename What>
  static int ErrorOf(What what) {
    const std::optional<CError> error = CaughtError(what);
    return error ? error->GetCode() : 0;
  }

  sim::SimD2xxControl m_sim;
};

}  // namespace brenvale::test

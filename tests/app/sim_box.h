// The simulated box behind the simulated D2XX library, which the tests load by the same file
// name as the driver (LD_LIBRARY_PATH points at the simulated build), and the image the box
// should hold after a whole update.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/chunk_list.h"
#include "sim/d2xx/sim_d2xx_control.h"
#include "tests/support/update_run.h"
#include "transport/d2xx_driver.h"

namespace brenvale::test {

// Every byte of every chunk of the built-in image (58,072 bytes) is in this flash.
inline void ExpectHoldsTheBuiltInImage(const std::vector<std::uint8_t>& flash) {
  CProgramChunk image;
  ASSERT_TRUE(brenvale::test::LoadBuiltInImage(image));
  std::uint32_t checked = 0;
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    ASSERT_LE(chunk->GetEndAddress(), flash.size());
    const std::vector<std::uint8_t> expected(chunk->GetData(), chunk->GetData() + chunk->GetLength());
    const std::vector<std::uint8_t> actual(flash.begin() + chunk->GetAddress(),
                                           flash.begin() + chunk->GetEndAddress());
    EXPECT_EQ(actual, expected) << "chunk at " << chunk->GetAddress();
    checked += chunk->GetLength();
  }
  EXPECT_EQ(checked, 58072u);
}

class SimBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.IsLoaded()) << "the simulated D2XX library is not on the library path";
  }
  void TearDown() override {
    if (m_sim.IsLoaded()) m_sim.Configure(nullptr);
  }

  void Attach(const char* configuration) {
    ASSERT_EQ(m_sim.Configure(configuration), 0) << m_sim.LastError();
  }
  const brenvale::sim::SimD2xxControl& Sim() const { return m_sim; }

  // The box's flash holds the built-in image, and nothing was written over unerased flash.
  void ExpectFlashHoldsTheBuiltInImage() {
    EXPECT_TRUE(m_sim.Model(0)->FlashFaults().empty());
    ExpectHoldsTheBuiltInImage(m_sim.Model(0)->Flash());
  }

 private:
  brenvale::sim::SimD2xxControl m_sim{kD2xxLibraryFileName};
};

}  // namespace brenvale::test

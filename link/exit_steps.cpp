/*
 * Clean-up runs once; m_done turns any later Run or the destructor into nothing.
 */
#include "link/exit_steps.h"

#include "link/link_primitives.h"
#include "transport/driver_table.h"

namespace brenvale {

CExitSteps::~CExitSteps() { Run(); }

void CExitSteps::Run() {
  if (m_done) return;
  m_done = true;
  TxRelease();
  RunTransportExitSteps();
}

}  // namespace brenvale

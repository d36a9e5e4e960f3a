// CExitSteps: the tool's clean-up at the end of main, in its one order.
#pragma once

namespace brenvale {

// Held by main. Run (or the destructor, whichever comes first) performs the steps once:
//   1. release the transmit buffer;
//   2. the transport's exit steps (close the device, then the bulk-USB and D2XX clean-ups).
// Holding it in main, rather than registering at exit, runs the steps while every driver's
// library holder still exists, and makes their order the order written here.
class CExitSteps {
 public:
  CExitSteps() = default;
  ~CExitSteps();
  CExitSteps(const CExitSteps&) = delete;
  CExitSteps& operator=(const CExitSteps&) = delete;

  void Run();

 private:
  bool m_done = false;
};

}  // namespace brenvale

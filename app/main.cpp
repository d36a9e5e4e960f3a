// The window program: the update in a small dialog.
#include "app/brenvale_app.h"
#include "link/exit_steps.h"

using namespace brenvale;

int main(int argc, char** argv) {
  const CExitSteps exitSteps;  // declared first: runs last, once the window and its worker are gone
  CBrenvaleApp app(argc, argv);
  app.InitInstance();
  return 0;
}

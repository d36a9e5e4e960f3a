// The window program: the update in a small dialog.
#include "app/brenvale_app.h"

using namespace brenvale;

int main(int argc, char** argv) {
  CBrenvaleApp app(argc, argv);
  app.InitInstance();
  return 0;
}

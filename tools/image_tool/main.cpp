// brenvale-image, with the built-in image container found through the program's resources.
#include <iostream>

#include "firmware/builtin.h"
#include "image/output_file.h"
#include "tools/image_tool/image_tool.h"

using namespace brenvale;

int main(int argc, char** argv) {
  namespace tool = brenvale::image_tool;
  // Ctrl-C, SIGTERM or SIGHUP while an output is written removes its temporary file.
  RemoveTemporariesOnInterrupt(tool::kInterruptedMessage, tool::kExitInterrupted);
  const auto container = brenvale::firmware::ImageContainer();
  return tool::Run({argv + 1, static_cast<std::size_t>(argc - 1)}, container, std::cout,
                   std::cerr);
}

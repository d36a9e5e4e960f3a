// The image tool without the built-in image: the build runs it to make that image's container.
#include <iostream>

#include "image/output_file.h"
#include "tools/image_tool/image_tool.h"

int main(int argc, char** argv) {
  namespace tool = brenvale::image_tool;
  // A build stopped while the container is written leaves no temporary in the build folder.
  brenvale::RemoveTemporariesOnInterrupt(tool::kInterruptedMessage, tool::kExitInterrupted);
  return tool::Run({argv + 1, static_cast<std::size_t>(argc - 1)}, std::nullopt, std::cout,
                   std::cerr);
}

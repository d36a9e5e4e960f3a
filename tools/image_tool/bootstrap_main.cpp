// The image tool without the built-in image: the build runs it to make that image's container.
#include <iostream>

#include "tools/image_tool/image_tool.h"

int main(int argc, char** argv) {
  return brenvale::image_tool::Run({argv + 1, static_cast<std::size_t>(argc - 1)}, std::nullopt,
                                   std::cout, std::cerr);
}

// brenvale-image, with the built-in image container found through the program's resources.
#include <iostream>

#include "firmware/builtin.h"
#include "tools/image_tool/image_tool.h"

using namespace brenvale;

int main(int argc, char** argv) {
  const auto container = brenvale::firmware::ImageContainer();
  return brenvale::image_tool::Run({argv + 1, static_cast<std::size_t>(argc - 1)}, container,
                                   std::cout, std::cerr);
}

/*
 * Loads the program image built into the binary, descrambles it with the configured key text, and
 * raises CError when the container is empty or unreadable or yields no chunk.
 */
#include "link/built_in_image.h"

#include "firmware/builtin.h"
#include "platform/config.h"
#include "platform/error.h"

namespace brenvale {

void LoadBuiltInImage(CProgramChunk& image) {
  const auto container = firmware::ImageContainer();
  if (container.empty() ||
      !image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size()))) {
    throw CError(eImageRead);
  }
  image.Descramble(config::kKeyText);
  if (image.GetFirstChunk() == nullptr) throw CError(eNoChunks);
}

}  // namespace brenvale

// The firmware image the program carries, loaded into a chunk list ready to be written.
#pragma once

#include "image/chunk_list.h"

namespace brenvale {

// Loads the image container ("Bin" 131 1033) into image and descrambles it with the build's key.
// Raises eImageRead when the container is missing or does not load, and eNoChunks when it holds
// no chunk: an empty image is refused before the box is touched, since erasing the box and only
// then finding nothing to write would leave it without firmware.
void LoadBuiltInImage(CProgramChunk& image);

}  // namespace brenvale

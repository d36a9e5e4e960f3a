// Transparent huge pages for large blocks of memory that are filled soon after they are taken.
#pragma once

#include <cstddef>

namespace brenvale {

// Asks the kernel to back the block with 2 MiB pages where it gives them on request, so that the
// first touch of each 2 MiB costs one page fault instead of 512: on a virtual machine the faults
// of a 16 MiB image take longer than reading its file. Blocks under 2 MiB are left alone. Only a
// hint: where it is refused, nothing changes.
void AdviseHugePages(void* block, std::size_t size);

}  // namespace brenvale

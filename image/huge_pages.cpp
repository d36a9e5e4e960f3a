#include "image/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace brenvale {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;

}  // namespace

void AdviseHugePages(void* block, std::size_t size) {
  if (block == nullptr || size < kHugePage) return;
  // madvise takes whole pages: the ones that lie wholly inside the block.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
  const std::uintptr_t last = (begin + size) / kPage * kPage;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brenvale

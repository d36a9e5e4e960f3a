/*
 * Exposes the two embedded blobs: the image container is registered by a global as a resource and
 * read back through the resource lookup, while the loader is handed out directly.
 */
#include "firmware/builtin.h"

#include "platform/resources.h"

namespace brenvale::firmware {
namespace embedded {
extern const std::uint8_t kContainer[];
extern const std::size_t kContainerSize;
extern const std::uint8_t kLoader[];
extern const std::size_t kLoaderSize;
}  // namespace embedded

namespace {

const ResourceRegistration g_imageContainer({kImageResourceType, kImageResourceId,
                                             kImageResourceLanguage, embedded::kContainer,
                                             embedded::kContainerSize});

}  // namespace

// The result is whatever the registry holds under this type, id and language, not necessarily
// embedded::kContainer itself.
std::span<const std::uint8_t> ImageContainer() {
  return FindResource(kImageResourceType, kImageResourceId, kImageResourceLanguage);
}

std::span<const std::uint8_t> Loader() { return {embedded::kLoader, embedded::kLoaderSize}; }

}  // namespace brenvale::firmware

/*
 * Keeps registrations in a singly linked list. Each ResourceRegistration pushes itself onto the
 * front as it is constructed. FindResource then walks from the front and returns the first entry
 * whose id, language and type match.
 */
#include "platform/resources.h"

#include <strings.h>

namespace brenvale {
namespace {

// Constant-initialised, so registrations from any translation unit may run in any order.
constinit const ResourceRegistration* g_firstResource = nullptr;

bool SameTypeName(const char* a, const char* b) {
  // A null type on either side never matches.
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const ResourceEntry& entry)
    : m_entry(entry), m_next(g_firstResource) {
  // Because each registration is prepended, the latest one wins when two share a key.
  g_firstResource = this;
}

std::span<const std::uint8_t> FindResource(const char* type, std::uint32_t id,
                                           std::uint16_t language) {
  for (const ResourceRegistration* r = g_firstResource; r != nullptr; r = r->Next()) {
    const ResourceEntry& entry = r->Entry();
    if (entry.id == id && entry.language == language && SameTypeName(entry.type, type)) {
      // A null bytes pointer yields an empty span whatever size says.
      return {entry.bytes, entry.bytes != nullptr ? entry.size : 0};
    }
  }
  return {};
}

}  // namespace brenvale

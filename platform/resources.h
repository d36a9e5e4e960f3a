// Resources compiled into the program, looked up by type name, integer id and language, the way
// the tool finds its built-in image container ("Bin", 131, 1033).
//
// A library that carries resources registers each one with a static ResourceRegistration; the
// registrations form a list that FindResource walks. Registration happens during static
// initialisation only, so lookups need no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brenvale {

struct ResourceEntry {
  const char* type;  // type name; matched without regard to case
  std::uint32_t id;
  std::uint16_t language;
  const std::uint8_t* bytes;
  std::size_t size;
};

class ResourceRegistration {
 public:
  explicit ResourceRegistration(const ResourceEntry& entry);
  ResourceRegistration(const ResourceRegistration&) = delete;
  ResourceRegistration& operator=(const ResourceRegistration&) = delete;

  const ResourceEntry& Entry() const { return m_entry; }
  const ResourceRegistration* Next() const { return m_next; }

 private:
  ResourceEntry m_entry;
  const ResourceRegistration* m_next;
};

// The bytes of the resource with this type name (any case), id and language; an empty span
// (size 0) when the program carries no such resource.
std::span<const std::uint8_t> FindResource(const char* type, std::uint32_t id,
                                           std::uint16_t language);

}  // namespace brenvale

// A growable array of plain values (no constructors, no destructors) that grows through
// std::realloc. Unlike std::vector it neither zeroes what it makes room for nor copies what it
// holds when it grows: glibc moves a large block by remapping its pages, so each page of a long
// array is touched once (a fresh page costs more than the bytes written into it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace brenvale {

template <typename T>
class ReallocArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ReallocArray() = default;
  ~ReallocArray() { std::free(m_values); }
  ReallocArray(const ReallocArray&) = delete;
  ReallocArray& operator=(const ReallocArray&) = delete;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T* data() { return m_values; }
  const T* data() const { return m_values; }
  T& operator[](std::size_t i) { return m_values[i]; }
  const T& operator[](std::size_t i) const { return m_values[i]; }
  T& back() { return m_values[m_size - 1]; }
  const T& back() const { return m_values[m_size - 1]; }

  // Room for count more values at the end, which the caller fills; their values are
  // unspecified. Doubles the capacity where it must grow; throws std::bad_alloc when it cannot.
  T* Extend(std::size_t count) {
    MakeRoom(count);
    T* added = m_values + m_size;
    m_size += count;
    return added;
  }
  void push_back(const T& value) { *Extend(1) = value; }
  // Makes room for count more values, so that as many Extend(1) calls cannot fail.
  void MakeRoom(std::size_t count) {
    if (m_capacity - m_size < count) Reallocate(std::max(m_capacity * 2, m_size + count));
  }
  // Drops the values from count on.
  void Shrink(std::size_t count) { m_size = std::min(m_size, count); }

 private:
  void Reallocate(std::size_t capacity) {
    void* grown = std::realloc(m_values, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    m_values = static_cast<T*>(grown);
    m_capacity = capacity;
  }

  T* m_values = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace brenvale

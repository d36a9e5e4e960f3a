// A critical section and the scoped lock over it.
//
// As on the platform the module comes from, the thread that holds the section may enter it
// again (it is recursive); every entry is matched by one leave, which the scoped lock makes sure
// of.
#pragma once

#include <mutex>

namespace brenvale {

class CCriticalSection {
 public:
  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }
  bool TryEnter() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds the section from construction to destruction.
class CScopedLock {
 public:
  explicit CScopedLock(CCriticalSection& section) : m_section(section) { m_section.Enter(); }
  ~CScopedLock() { m_section.Leave(); }
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  CCriticalSection& m_section;
};

}  // namespace brenvale

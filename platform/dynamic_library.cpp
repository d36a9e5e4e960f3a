/*
 * Wraps dlopen, dlsym and dlclose around the one handle a DynamicLibrary owns.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace brenvale {

bool DynamicLibrary::Load(const char* fileName) {
  Unload();
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
  // later call.
  m_handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    // Read at once, before another dl call can replace the message.
    const char* why = dlerror();
    m_lastError = why != nullptr ? why : "unknown error";
    return false;
  }
  m_lastError.clear();
  return true;
}

void* DynamicLibrary::Resolve(const char* symbol) const {
  if (m_handle == nullptr) return nullptr;
  return dlsym(m_handle, symbol);
}

void DynamicLibrary::Unload() {
  if (m_handle != nullptr) {
    dlclose(m_handle);
    m_handle = nullptr;
  }
}

}  // namespace brenvale

// Loading a shared library at run time by file name (with the system's ordinary search), looking
// up its functions by name, and unloading it.
#pragma once

#include <string>

namespace brenvale {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Unload(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads fileName (a bare name is searched on LD_LIBRARY_PATH, the run path and the system
  // folders). False when it cannot be loaded; a library already loaded is unloaded first.
  bool Load(const char* fileName);
  bool IsLoaded() const { return m_handle != nullptr; }
  // The address of an exported symbol, or nullptr when the library lacks it or is not loaded.
  void* Resolve(const char* symbol) const;
  template <typename Function>
  Function ResolveAs(const char* symbol) const {
    return reinterpret_cast<Function>(Resolve(symbol));
  }
  // Unloads the library; does nothing when none is loaded.
  void Unload();
  // Why the last Load failed, for diagnostics in tools and tests.
  const std::string& LastError() const { return m_lastError; }

 private:
  void* m_handle = nullptr;
  std::string m_lastError;
};

}  // namespace brenvale

// A C stream that closes itself on every path.
#pragma once

#include <cstdio>
#include <memory>

namespace brenvale {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline FileHandle OpenFile(const char* path, const char* mode) {
  return FileHandle(path != nullptr ? std::fopen(path, mode) : nullptr);
}

// Closes the stream now and tells whether everything buffered reached the file.
inline bool CloseFile(FileHandle& file) { return std::fclose(file.release()) == 0; }

}  // namespace brenvale

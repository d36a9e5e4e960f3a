// Small helpers the fuzz targets share: taking bytes and texts off the input, an argument list
// from NUL-separated words, and a private temporary working folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace brenvale::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_size == 0; }
  std::uint8_t Byte() {
    if (m_size == 0) return 0;
    --m_size;
    return *m_data++;
  }
  // Up to n bytes (fewer at the end of the input).
  std::string Bytes(std::size_t n) {
    n = n < m_size ? n : m_size;
    std::string text(reinterpret_cast<const char*>(m_data), n);
    m_data += n;
    m_size -= n;
    return text;
  }
  std::string Rest() { return Bytes(m_size); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

// The words of text, split at NUL bytes (an empty word stays a word).
inline std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\0', start);
    words.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

// Makes a fresh temporary folder the working folder, so that file names in the input (paths
// with '/' are refused by the targets) reach nothing outside it.
inline void WorkInTemporaryFolder() {
  char folder[] = "/tmp/brenvale-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    std::perror("temporary folder");
    std::abort();
  }
}

}  // namespace brenvale::fuzz

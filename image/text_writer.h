// Collects the lines of a text program file in a large buffer and hands it to the output file
// in big pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "image/output_file.h"

namespace brenvale {

class TextWriter {
 public:
  explicit TextWriter(OutputFile& file);
  ~TextWriter();  // writes what is left
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Room for at most `most` characters (at most kBufferSize); Commit(n) then takes the first n.
  // Inline: the writers ask once a line.
  char* Room(std::size_t most) {
    if (kBufferSize - m_used < most) Flush();
    return m_buffer.get() + m_used;
  }
  void Commit(std::size_t used) { m_used += used; }
  void Append(std::string_view text);

 private:
  void Flush();

  static constexpr std::size_t kBufferSize = 1 << 18;
  OutputFile& m_file;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_used = 0;
};

}  // namespace brenvale

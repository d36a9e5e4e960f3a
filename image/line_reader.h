// Reads a text program file line by line through one large buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image/input_file.h"

namespace brenvale {

class LineReader {
 public:
  explicit LineReader(InputFile& file);

  enum class Status { kLine, kEnd, kFailed };
  // The next line; kFailed on a read error (the file's Error() tells which).
  Status Next();

  // The line without its line end. A carriage return directly before the line feed is part of
  // the line end; any other is part of the line.
  std::string_view Text() const { return m_text; }
  // The characters the line takes against a length limit: its text, plus one for a line feed.
  std::size_t CountedLength() const { return m_counted; }
  // A line too long for the buffer: its text is empty and its counted length the buffer's size.
  bool TooLong() const { return m_tooLong; }
  std::uint64_t Number() const { return m_number; }  // 1 for the first line

 private:
  bool Refill();
  bool SkipRestOfLine();

  static constexpr std::size_t kBufferSize = 1 << 18;
  InputFile& m_file;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_atEnd = false;
  std::string_view m_text;
  std::size_t m_counted = 0;
  bool m_tooLong = false;
  std::uint64_t m_number = 0;
};

}  // namespace brenvale

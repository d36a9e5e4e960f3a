#include "image/line_reader.h"

#include <cstring>

namespace brenvale {

LineReader::LineReader(InputFile& file)
    : m_file(file), m_buffer(std::make_unique<char[]>(kBufferSize)) {}

// Moves the unread rest to the front and reads on behind it; false on a read error.
bool LineReader::Refill() {
  if (m_begin > 0) {
    std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  const std::int64_t got = m_file.Read(m_buffer.get() + m_end, kBufferSize - m_end);
  if (got < 0) return false;
  if (got == 0) m_atEnd = true;
  m_end += static_cast<std::size_t>(got);
  return true;
}

// Drops characters up to and including the next line feed.
bool LineReader::SkipRestOfLine() {
  for (;;) {
    const void* feed = std::memchr(m_buffer.get() + m_begin, '\n', m_end - m_begin);
    if (feed != nullptr) {
      m_begin = static_cast<std::size_t>(static_cast<const char*>(feed) - m_buffer.get()) + 1;
      return true;
    }
    m_begin = m_end = 0;
    if (m_atEnd) return true;
    if (!Refill()) return false;
  }
}

LineReader::Status LineReader::Next() {
  std::size_t searched = m_begin;
  for (;;) {
    const char* feed =
        static_cast<const char*>(std::memchr(m_buffer.get() + searched, '\n', m_end - searched));
    if (feed != nullptr || (m_atEnd && m_begin < m_end)) {
      const char* first = m_buffer.get() + m_begin;
      const char* last = feed != nullptr ? feed : m_buffer.get() + m_end;
      if (feed != nullptr && last > first && last[-1] == '\r') --last;
      m_text = std::string_view(first, static_cast<std::size_t>(last - first));
      m_counted = m_text.size() + (feed != nullptr ? 1 : 0);
      m_tooLong = false;
      m_begin = feed != nullptr ? static_cast<std::size_t>(feed - m_buffer.get()) + 1 : m_end;
      ++m_number;
      return Status::kLine;
    }
    if (m_atEnd) return Status::kEnd;
    if (m_begin == 0 && m_end == kBufferSize) {
      // No line feed in a full buffer: report the line as too long and drop the rest of it.
      m_begin = m_end = 0;
      if (!SkipRestOfLine()) return Status::kFailed;
      m_text = {};
      m_counted = kBufferSize;
      m_tooLong = true;
      ++m_number;
      return Status::kLine;
    }
    searched = m_end - m_begin;
    if (!Refill()) return Status::kFailed;
  }
}

}  // namespace brenvale

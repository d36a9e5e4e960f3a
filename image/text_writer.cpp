#include "image/text_writer.h"

#include <cstring>

namespace brenvale {

TextWriter::TextWriter(OutputFile& file)
    : m_file(file), m_buffer(std::make_unique<char[]>(kBufferSize)) {}

TextWriter::~TextWriter() { Flush(); }

// A failed write is kept by the output file, which reports it when the file is committed.
void TextWriter::Flush() {
  if (m_used != 0) m_file.Write(m_buffer.get(), m_used);
  m_used = 0;
}

void TextWriter::Append(std::string_view text) {
  std::memcpy(Room(text.size()), text.data(), text.size());
  Commit(text.size());
}

}  // namespace brenvale

/*
 * Builds the model lazily on the first Model call, lays flash-in over it, and keeps a copy of that
 * flash; SaveFlash compares against the copy to choose the write mode.
 */
#include "sim/box_model/library_box.h"

#include <utility>

#include "sim/box_model/flash_file.h"

namespace brenvale::sim {

LibraryBox::LibraryBox(BoxConfig config, std::vector<std::uint8_t> flashIn, std::string flashOut)
    : m_config(std::move(config)), m_flashIn(std::move(flashIn)), m_flashOut(std::move(flashOut)) {}

BoxModel& LibraryBox::Model() {
  if (!m_model) {
    m_model = std::make_unique<BoxModel>(m_config);
    // The libraries' parsers have read flash-in and kept it within the flash's size.
    OverlayFlash(m_flashIn, m_model->MutableFlash());
    // Dropped once applied: the model is built only once, so flash-in is never read again.
    m_flashIn = {};
    m_savedFlash = m_model->Flash();
  }
  return *m_model;
}

bool LibraryBox::SaveFlash(std::string& error) {
  if (m_flashOut.empty()) return true;
  const std::vector<std::uint8_t>& flash = Model().Flash();
  const FlashWrite mode = flash != m_savedFlash ? FlashWrite::kReplace : FlashWrite::kCreateOnly;
  if (!WriteFlashFile(m_flashOut, flash, mode, error)) return false;
  // Only after a successful write, so a failed save leaves the next call still replacing the file.
  m_savedFlash = flash;
  return true;
}

}  // namespace brenvale::sim

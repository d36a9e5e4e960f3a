// A box of a simulated USB library (D2XX or bulk USB). Every process that loads a library builds
// the boxes of its configuration; a box is built only when first used, so that a process that
// lists eight boxes and opens one (each child of `update --all`) builds one flash, not eight.
// Its flash-out file is where the processes meet: SaveFlash replaces the file only when the flash
// changed in this process since it was built or last saved, and otherwise only creates a missing
// file, so that a process that merely looked at a box never overwrites what another left there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"

namespace brenvale::sim {

class LibraryBox {
 public:
  LibraryBox() = default;
  // flashIn is laid over the flash when the box is built; flashOut "" is none.
  LibraryBox(BoxConfig config, std::vector<std::uint8_t> flashIn, std::string flashOut);

  BoxModel& Model();

  // Leaves the flash in flash-out as the comment at the top says; true when there is none.
  // False with the reason when the file cannot be written.
  bool SaveFlash(std::string& error);

 private:
  BoxConfig m_config;
  std::vector<std::uint8_t> m_flashIn;
  std::string m_flashOut;
  std::unique_ptr<BoxModel> m_model;
  std::vector<std::uint8_t> m_savedFlash;  // as built, or as last written to flash-out
};

}  // namespace brenvale::sim

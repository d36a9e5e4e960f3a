// Gadget set-up failures end the program's start with the system's reason attached.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace brenvale::sim {

// Throws what happened with errno's text, as "what: reason".
[[noreturn]] inline void FailWithErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace brenvale::sim

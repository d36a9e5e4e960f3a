#include "image/choose_program_file.h"

#include <unistd.h>

#include <system_error>
#include <filesystem>

namespace brenvale {

bool GetExecutablePath(std::string& path) {
  char buffer[kExecutablePathBuffer];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not terminate the path; a path that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool ChooseProgramFile(IProgramFileUi& ui, const ProgramFileMessages& messages, std::string& path) {
  std::string executable;
  const bool found = GetExecutablePath(executable);
  return ChooseProgramFileBeside(found, executable, ui, messages, path);
}

bool ChooseProgramFileBeside(bool pathFound, std::string_view executablePath, IProgramFileUi& ui,
                             const ProgramFileMessages& messages, std::string& path) {
  if (!pathFound || executablePath.empty()) {
    ui.ShowError(messages.cannotRead);
    return false;
  }
  // The file-name part follows the last separator; the folder keeps its trailing separator.
  const std::size_t separator = executablePath.rfind('/');
  if (separator == std::string_view::npos || separator + 1 == executablePath.size()) {
    ui.ShowError(messages.error);
    return false;
  }
  const std::string folder(executablePath.substr(0, separator + 1));
  const std::string candidate = folder + kDefaultProgramFileName;
  std::error_code error;
  if (std::filesystem::exists(candidate, error)) {
    path = candidate;
    return true;
  }
  std::string chosen;
  if (!ui.ChooseFile(folder, kProgramFileFilter, chosen)) return false;
  path = chosen;
  return true;
}

}  // namespace brenvale

// Finding the program file to use: "TethraMonitor.bin" beside the executable, else one the user
// picks. The file chooser and the message box sit behind IProgramFileUi, which a window fills.
#pragma once

#include <string>
#include <string_view>

namespace brenvale {

// The default program file's name, looked for in the executable's folder.
inline constexpr char kDefaultProgramFileName[] = "TethraMonitor.bin";

// The chooser's filter: pairs of "description|patterns", each entry closed by '|'.
inline constexpr char kProgramFileFilter[] =
    "Program Files (*.bin;*.prg)|*.bin;*.prg|S Format Files (*.mot; *.s)|*.mot; *.s|"
    "All Files (*.*)|*.*;|";

// The two messages the chooser can show. The caller supplies them from the string table
// ("Error" and "Program File can not read."), which lives above this library.
struct ProgramFileMessages {
  const char* error;       // the executable's path has no file-name part
  const char* cannotRead;  // the executable's path cannot be had, or does not fit its buffer
};

class IProgramFileUi {
 public:
  virtual ~IProgramFileUi() = default;
  // Lets the user pick an existing file, starting in folder, offering the entries of filter
  // (kProgramFileFilter's form). False when the user does not confirm.
  virtual bool ChooseFile(const std::string& folder, const char* filter, std::string& chosen) = 0;
  // Shows text in a message box with the error icon.
  virtual void ShowError(const char* text) = 0;
};

// The executable's full path through /proc/self/exe, into a buffer of kExecutablePathBuffer
// characters; false when the path cannot be had or fills the whole buffer.
inline constexpr std::size_t kExecutablePathBuffer = 4096;
bool GetExecutablePath(std::string& path);

// True with the program file's path in path; false when there is none (after a message for a
// failure, silently when the user cancels).
bool ChooseProgramFile(IProgramFileUi& ui, const ProgramFileMessages& messages, std::string& path);

// The same, for an executable path already had (pathFound false when it could not be had).
bool ChooseProgramFileBeside(bool pathFound, std::string_view executablePath, IProgramFileUi& ui,
                             const ProgramFileMessages& messages, std::string& path);

}  // namespace brenvale

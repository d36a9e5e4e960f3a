// Starting the window on a display without Qt's abort: a missing display is found before Qt
// starts, and a display Qt cannot connect to ends the program with one line of ours.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

namespace brenvale {

// The line to print when the environment alone shows there is no display: no platform named
// (QT_QPA_PLATFORM) and neither DISPLAY nor WAYLAND_DISPLAY set. Empty when one may be there; a
// named platform (offscreen, xcb, ...) is Qt's to try.
std::optional<std::string> MissingDisplayLine();

// Held while the application object connects to the display. Qt's messages meanwhile are held
// back; if Qt gives up (its fatal message), the program ends with status 1 and one line on
// standard error. Connected() lets the held messages through and restores Qt's own handling.
class CDisplayStartGuard {
 public:
  CDisplayStartGuard();
  ~CDisplayStartGuard() { Connected(); }
  CDisplayStartGuard(const CDisplayStartGuard&) = delete;
  CDisplayStartGuard& operator=(const CDisplayStartGuard&) = delete;

  void Connected();

 private:
  QtMessageHandler m_previous = nullptr;
  bool m_installed = false;
};

// The one line printed when Qt cannot open the display, with Qt's first complaint as its reason.
std::string DisplayFailureLine(const QString& complaint);

}  // namespace brenvale

// CBrenvaleApp: the application. It runs the main window modally and ends when the window does.
//
// Qt needs the command line to build the application object, so the one instance lives in
// main() rather than as a global.
#pragma once

#include <QApplication>

namespace brenvale {

class CBrenvaleApp : public QApplication {
  Q_OBJECT

 public:
  CBrenvaleApp(int& argc, char** argv);

  // Runs the main window modally, with the quit signals (quit_signals.h) reported to it; returns
  // false once it has ended, whatever ended it, so that the application exits without a message
  // loop of its own.
  bool InitInstance();

  // The process's exit status once the window has ended: 0 after "Completed." or without an
  // update, 1 after a failure.
  int ExitStatus() const { return m_exitStatus; }

 private:
  int m_exitStatus = 0;
};

}  // namespace brenvale

#include "app/brenvale_app.h"

#include "app/app_icon.h"
#include "app/brenvale_dlg.h"
#include "app/quit_signals.h"
#include "platform/config.h"

namespace brenvale {

CBrenvaleApp::CBrenvaleApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CBrenvaleApp::InitInstance() {
  setApplicationVersion(QString::fromLatin1(brenvale::config::kVersionText));
  setDesktopFileName(QStringLiteral("brenvale"));
  setWindowIcon(LoadAppIcon());
  // The settings key name of the original tool; nothing is ever stored under it.
  setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

  {
    CQuitSignals quitSignals;  // declared first: it goes after the dialog, never before
    CBrenvaleDlg dialog;
    connect(&quitSignals, &CQuitSignals::Received, &dialog, &CBrenvaleDlg::OnQuitSignal);
    dialog.exec();
    m_exitStatus = dialog.ExitStatus();
  }  // the dialog is destroyed here, after its worker has ended
  return false;
}

}  // namespace brenvale

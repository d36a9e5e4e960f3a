/*
 * Builds the About box from its dialog template and makes its OK button, when the template has
 * one, accept the dialog.
 */
#include "app/about_dlg.h"

#include <QPushButton>

#include "app/dialog_builder.h"

namespace brenvale {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  BuildDialog(*this, AboutDialogTemplate());
  if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(*this, IDOK))) {
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  }
}

}  // namespace brenvale

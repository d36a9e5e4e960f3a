// CAboutDlg: the About box, built from dialog template 100. It has no handlers of its own: OK and
// the close box end it.
#pragma once

#include <QDialog>

namespace brenvale {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace brenvale

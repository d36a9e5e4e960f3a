// The window's program-file chooser: QFileDialog behind IProgramFileUi, its failures in the
// window's message box.
#pragma once

#include <QStringList>
#include <functional>
#include <string>

#include "image/choose_program_file.h"

class QFileDialog;
class QWidget;

namespace brenvale {

// kProgramFileFilter's "description|patterns|..." entries as Qt name filters: the description's
// own pattern list replaced by the patterns, blank-separated ("Program Files (*.bin *.prg)"),
// and "*.*" as "*", which on Linux also matches names without a dot.
QStringList ToQtNameFilters(const char* filter);

// Sets up an open dialog for an existing file in folder, offering filter's entries.
void SetUpProgramFileDialog(QFileDialog& dialog, const std::string& folder, const char* filter);

class CProgramFileDialogUi : public IProgramFileUi {
 public:
  using ErrorBox = std::function<void(const QString& text)>;

  // The dialog opens over owner; showError shows the chooser's failures.
  CProgramFileDialogUi(QWidget* owner, ErrorBox showError)
      : m_owner(owner), m_showError(std::move(showError)) {}

  bool ChooseFile(const std::string& folder, const char* filter, std::string& chosen) override;
  void ShowError(const char* text) override { m_showError(QString::fromUtf8(text)); }

 private:
  QWidget* m_owner;
  ErrorBox m_showError;
};

}  // namespace brenvale

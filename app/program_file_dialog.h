// The window's program-file chooser: QFileDialog behind IProgramFileUi, its failures in the
// window's message box.
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/choose_program_file.h"
#include "image/program_format.h"

class QLineEdit;
class QWidget;

namespace brenvale {

// kProgramFileFilter's "description|patterns|..." entries as Qt name filters: the description's
// own pattern list replaced by the patterns, blank-separated ("Program Files (*.bin *.prg)"),
// and "*.*" as "*", which on Linux also matches names without a dot.
QStringList ToQtNameFilters(const char* filter);

// Sets up an open dialog for an existing file in folder, offering filter's entries.
void SetUpProgramFileDialog(QFileDialog& dialog, const std::string& folder, const char* filter);

// The window chooser's name filters: every format the readers know, each format on its own, a
// raw binary (any file, written at the address the chooser asks for) and all files.
QStringList WindowProgramFileFilters();
// The raw binary's entry among them.
QString RawBinaryFilter();

// A load address as the console's --address takes it: 0x and hexadecimal digits, or decimal
// digits, within 32 bits; nothing for any other text.
std::optional<std::uint32_t> ParseLoadAddress(const QString& text);

// How to read the file a chooser gave: by its name or content (nothing set), or as a raw binary
// at an address.
struct ProgramFileReading {
  std::optional<ProgramFormat> format;
  std::optional<std::uint32_t> address;
};

// The window's chooser: a program file and how to read it.
class IWindowProgramFileUi : public IProgramFileUi {
 public:
  // How to read the file the last ChooseFile gave.
  virtual ProgramFileReading LastReading() const { return {}; }
};

// The window's file dialog: Qt's own, so that it can hold the raw binary's load address beneath
// the file name; it does not accept a raw binary without an address.
class CProgramFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  CProgramFileDialog(QWidget* owner, const std::string& folder);

  QLineEdit* AddressField() const { return m_address; }
  // The reading of the chosen file, once accepted.
  ProgramFileReading Reading() const;

  void accept() override;

 private:
  bool RawChosen() const { return selectedNameFilter() == RawBinaryFilter(); }

  QLineEdit* m_address;
};

class CProgramFileDialogUi : public IWindowProgramFileUi {
 public:
  using ErrorBox = std::function<void(const QString& text)>;

  // The dialog opens over owner; showError shows the chooser's failures.
  CProgramFileDialogUi(QWidget* owner, ErrorBox showError)
      : m_owner(owner), m_showError(std::move(showError)) {}

  // Offers the window's own filters (WindowProgramFileFilters) in place of filter's, which knows
  // only the record format and S-records.
  bool ChooseFile(const std::string& folder, const char* filter, std::string& chosen) override;
  void ShowError(const char* text) override { m_showError(QString::fromUtf8(text)); }
  ProgramFileReading LastReading() const override { return m_reading; }

 private:
  QWidget* m_owner;
  ErrorBox m_showError;
  ProgramFileReading m_reading;
};

}  // namespace brenvale

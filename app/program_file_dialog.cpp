#include "app/program_file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <charconv>

namespace brenvale {

namespace {

// "*.bin;*.prg" or "*.mot; *.s" as separate patterns; "*.*;" as "*".
QStringList PatternsOf(const QString& list) {
  QStringList patterns;
  for (const QString& entry : list.split(';', Qt::SkipEmptyParts)) {
    const QString pattern = entry.trimmed();
    if (pattern.isEmpty()) continue;
    patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
  }
  return patterns;
}

// The patterns of the extensions each format is read by (image/program_format.cpp).
constexpr char kRecordPatterns[] = "*.bin *.prg";
constexpr char kSRecordPatterns[] = "*.mot *.s *.srec *.s19 *.s28 *.s37";
constexpr char kIntelHexPatterns[] = "*.hex *.ihex";

}  // namespace

QStringList WindowProgramFileFilters() {
  const QString all = QStringLiteral("%1 %2 %3").arg(kRecordPatterns, kSRecordPatterns,
                                                      kIntelHexPatterns);
  return {QStringLiteral("Program Files (%1)").arg(all),
          QStringLiteral("S-Records (%1)").arg(kSRecordPatterns),
          QStringLiteral("Intel HEX (%1)").arg(kIntelHexPatterns), RawBinaryFilter(),
          QStringLiteral("All Files (*)")};
}

QString RawBinaryFilter() { return QStringLiteral("Raw Binary at a Load Address (*)"); }

std::optional<std::uint32_t> ParseLoadAddress(const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const char* first = digits.data() + (hex ? 2 : 0);
  const char* last = digits.data() + digits.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

CProgramFileDialog::CProgramFileDialog(QWidget* owner, const std::string& folder)
    : QFileDialog(owner), m_address(new QLineEdit(this)) {
  setOption(QFileDialog::DontUseNativeDialog);
  SetUpProgramFileDialog(*this, folder, "");
  setNameFilters(WindowProgramFileFilters());
  m_address->setPlaceholderText(QStringLiteral("0x2000"));
  m_address->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("0[xX][0-9A-Fa-f]{1,8}|[0-9]{1,10}")), m_address));
  auto* label = new QLabel(QStringLiteral("Load &address:"), this);
  label->setBuddy(m_address);
  // Qt's own dialog lays itself out in a grid: the address goes in a row beneath the file type.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(m_address, row, 1);
  }
  const auto enableAddress = [this, label] {
    label->setEnabled(RawChosen());
    m_address->setEnabled(RawChosen());
  };
  connect(this, &QFileDialog::filterSelected, this, enableAddress);
  enableAddress();
}

ProgramFileReading CProgramFileDialog::Reading() const {
  if (!RawChosen()) return {};
  return {ProgramFormat::kRawBinary, ParseLoadAddress(m_address->text())};
}

void CProgramFileDialog::accept() {
  // A raw binary is written where the user says: without an address there is nothing to write.
  if (RawChosen() && !ParseLoadAddress(m_address->text())) {
    m_address->setFocus();
    return;
  }
  QFileDialog::accept();
}

QStringList ToQtNameFilters(const char* filter) {
  const QStringList parts = QString::fromUtf8(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // Qt reads the patterns from the description's last parentheses, so the Windows list there
    // ("(*.bin;*.prg)") is replaced by the real one.
    QString description = parts[i];
    description.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    const QStringList patterns = PatternsOf(parts[i + 1]);
    if (description.isEmpty() || patterns.isEmpty()) continue;
    filters << description + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

void SetUpProgramFileDialog(QFileDialog& dialog, const std::string& folder, const char* filter) {
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);  // the file, and so its folder, must exist
  // Only picks a file: no new folders, renames or deletions from inside the chooser.
  dialog.setOption(QFileDialog::ReadOnly);
  dialog.setDirectory(QString::fromStdString(folder));
  dialog.setNameFilters(ToQtNameFilters(filter));
}

bool CProgramFileDialogUi::ChooseFile(const std::string& folder, const char* /*filter*/,
                                      std::string& chosen) {
  CProgramFileDialog dialog(m_owner, folder);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  chosen = QFile::encodeName(files.first()).toStdString();  // the name's bytes as the system has them
  m_reading = dialog.Reading();
  return true;
}

}  // namespace brenvale

#include "app/program_file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>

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

}  // namespace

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

bool CProgramFileDialogUi::ChooseFile(const std::string& folder, const char* filter,
                                      std::string& chosen) {
  QFileDialog dialog(m_owner);
  SetUpProgramFileDialog(dialog, folder, filter);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  chosen = QFile::encodeName(files.first()).toStdString();  // the name's bytes as the system has them
  return true;
}

}  // namespace brenvale

// Builds a QDialog from a dialog template: caption, font, size, window frame and controls.
#pragma once

#include <QFont>
#include <QRect>
#include <map>

#include "app/dialog_template.h"

class QDialog;
class QWidget;

namespace brenvale {


// Horizontal and vertical dialog base units of a font, in pixels: the average width of the
// Latin letters and the font's height. A dialog unit is a quarter of the first, an eighth of the
// second.
struct DialogBaseUnits {
  int x;
  int y;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units turned into pixels, rounded as the dialog manager rounds.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);

// The template's font: "MS Shell Dlg" stands for the system's dialog font, so this is the
// platform's general UI font at the template's point size.
QFont DialogFont(const DialogTemplate& dialogTemplate);

// Builds the template into the dialog. A control whose id is in `bound` uses that widget (the
// dialog's own class for it); the others are created here. Every control carries its id (see
// GetDlgItem) and the template order is the tab order. A band's controls go above the
// template's, which move down by the band's height; they come first in the tab order.
void BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate,
                 const std::map<int, QWidget*>& bound = {}, const DialogBand* bandAbove = nullptr);

// The control of a built dialog with this id, or nullptr.
QWidget* GetDlgItem(const QWidget& dialog, int id);

}  // namespace brenvale

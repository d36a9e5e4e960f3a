/*
 * Builds a fixed-size Qt dialog from a template whose geometry is in dialog units. The units come
 * from the dialog font's average letter width and height. Each control is either a widget the
 * caller bound to its id or one created for its kind. It is styled from its style bits, given its
 * id as a property and placed by MapDialogRect. An optional band above is laid out first, and the
 * template's controls and the dialog's height move down by the band's height. GetDlgItem later
 * finds a control again by that stored id.
 */
#include "app/dialog_builder.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/app_icon.h"

namespace brenvale {

namespace {

// The dynamic property that tags each placed widget with its control id, for GetDlgItem.
constexpr char kControlIdProperty[] = "brenvaleControlId";
constexpr int kIconSize = 32;  // a static icon control takes the icon's own size

// Scales and rounds to the nearest: MulDiv(10, 7, 4) is (70 + 2) / 4 = 18.
int MulDiv(int value, int numerator, int denominator) {
  return (value * numerator + denominator / 2) / denominator;
}

Qt::WindowFlags FrameFlags(const DialogTemplate& dialogTemplate) {
  // The frame shows only what the style asks for: a caption, and the close box only with a
  // system menu. Neither template has a minimize or maximize box.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if (dialogTemplate.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (dialogTemplate.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  return flags;
}

// Created widgets are children of the dialog, so Qt deletes them with it.
QWidget* CreateControl(const DialogControl& control, QDialog& dialog) {
  switch (control.kind) {
    case ControlKind::kPushButton:
      return new QPushButton(QString::fromUtf8(control.text), &dialog);
    case ControlKind::kStaticText:
      return new QLabel(QString::fromUtf8(control.text), &dialog);
    case ControlKind::kStaticIcon: {
      auto* label = new QLabel(&dialog);
      label->setPixmap(LoadAppIcon().pixmap(kIconSize, kIconSize));
      return label;
    }
    case ControlKind::kBlackRect: {
      auto* rule = new QFrame(&dialog);
      // Filling the background with a black window colour draws the frame as a solid black
      // rectangle.
      rule->setAutoFillBackground(true);
      QPalette palette = rule->palette();
      palette.setColor(QPalette::Window, Qt::black);
      rule->setPalette(palette);
      return rule;
    }
    case ControlKind::kProgressBar:
      return new QProgressBar(&dialog);
    case ControlKind::kComboBox:
      return new QComboBox(&dialog);
  }
  return nullptr;
}

void ApplyStyle(QWidget& widget, const DialogControl& control) {
  // Only tab-stop controls take focus, and BuildDialog chains the tab order through exactly those.
  widget.setFocusPolicy((control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
  if (auto* button = qobject_cast<QPushButton*>(&widget)) {
    button->setDefault((control.style & BS_DEFPUSHBUTTON) != 0);
    // Every button is auto-default, so in Qt the focused button acts as the default; the
    // template's default button is the one marked when no button has focus.
    button->setAutoDefault(true);
  } else if (auto* label = qobject_cast<QLabel*>(&widget)) {
    label->setTextFormat(Qt::PlainText);
    // Text sits at the top unless SS_CENTERIMAGE asks for vertical centering.
    label->setAlignment(Qt::AlignLeft |
                        ((control.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
    if (control.exStyle & WS_EX_STATICEDGE) {
      label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      label->setLineWidth(1);
      label->setIndent(2);
    }
  } else if (auto* bar = qobject_cast<QProgressBar*>(&widget)) {
    // A smooth bar with no text, as the system draws one.
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
  }
}

// dy shifts the control down in dialog units before mapping; an icon always takes 32 by 32 pixels,
// whatever its cx and cy.
QRect ControlRect(const DialogControl& control, const DialogBaseUnits& units, int dy) {
  QRect rect = MapDialogRect(units, control.x, control.y + dy, control.cx, control.cy);
  if (control.kind == ControlKind::kStaticIcon) rect.setSize(QSize(kIconSize, kIconSize));
  return rect;
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // The advance of all 52 letters divided by 26 is twice the average width, and (n + 1) / 2 rounds
  // it: 364 pixels gives 14, then 7.
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
  // A horizontal unit is a quarter of units.x and a vertical one an eighth of units.y: with units
  // {7, 16}, x 10 maps to 18 pixels and y 8 to 16.
  return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4),
               MulDiv(cy, units.y, 8));
}

QFont DialogFont(const DialogTemplate& dialogTemplate) {
  // The platform's general font at the template's point size, so the base units follow the system
  // font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(dialogTemplate.fontPointSize);
  return font;
}

void BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate,
                 const std::map<int, QWidget*>& bound, const DialogBand* bandAbove) {
  dialog.setWindowFlags(FrameFlags(dialogTemplate));
  dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
  const QFont font = DialogFont(dialogTemplate);
  dialog.setFont(font);
  const DialogBaseUnits units = BaseUnitsOf(font);

  // The last focusable widget placed; tab order follows placement order, band first.
  QWidget* previous = nullptr;
  const auto place = [&](const DialogControl& control, int dy) {
    const auto found = bound.find(control.id);
    QWidget* widget = found != bound.end() ? found->second : CreateControl(control, dialog);
    // A bound widget that belongs elsewhere moves into the dialog before it is placed.
    if (widget->parentWidget() != &dialog) widget->setParent(&dialog);
    widget->setVisible(true);  // shown with the dialog
    widget->setProperty(kControlIdProperty, control.id);
    ApplyStyle(*widget, control);
    widget->setGeometry(ControlRect(control, units, dy));
    if (previous != nullptr && widget->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(previous, widget);
    if (widget->focusPolicy() != Qt::NoFocus) previous = widget;
  };
  // The band's height in dialog units pushes the template's controls down, while the band's own
  // controls stay at their positions.
  const int bandHeight = bandAbove != nullptr ? bandAbove->cy : 0;
  if (bandAbove != nullptr) {
    for (const DialogControl& control : bandAbove->controls) place(control, 0);
  }
  for (const DialogControl& control : dialogTemplate.controls) place(control, bandHeight);
  // A modal frame does not resize.
  const QRect client = MapDialogRect(units, 0, 0, dialogTemplate.cx, dialogTemplate.cy + bandHeight);
  // The size covers the template's client area plus the band.
  dialog.setFixedSize(client.size());
}

QWidget* GetDlgItem(const QWidget& dialog, int id) {
  // Only direct children are searched and the first with the id wins; a child without the property
  // is skipped, and nullptr means no match.
  for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QVariant value = child->property(kControlIdProperty);
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

}  // namespace brenvale

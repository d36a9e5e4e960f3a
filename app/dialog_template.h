// The dialog templates of the tool, kept as data: captions, controls with their ids, template
// order, positions and sizes in dialog units, and the styles that have a counterpart here.
#pragma once

#include <cstdint>
#include <span>

namespace brenvale {

// Template ids.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_BRENVALE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // the icon

// Control ids.
inline constexpr int IDOK = 1;
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_PROGRESS = 1000;
inline constexpr int IDC_STATUS = 1001;
inline constexpr int IDC_UPDATE = 1002;
inline constexpr int IDC_EXIT = 1003;
// The box line above the main window's template: its caption, the one box's name, and the list
// to pick one of several.
inline constexpr int IDC_BOX_CAPTION = 1004;
inline constexpr int IDC_BOX_NAME = 1005;
inline constexpr int IDC_BOX_CHOICE = 1006;

// Window styles used by the templates.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t DS_MODALFRAME = 0x80;
inline constexpr std::uint32_t DS_SETFONT = 0x40;
inline constexpr std::uint32_t DS_FIXEDSYS = 0x08;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t WS_EX_STATICEDGE = 0x00020000;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x01;
inline constexpr std::uint32_t SS_ICON = 0x03;
inline constexpr std::uint32_t SS_BLACKRECT = 0x04;
inline constexpr std::uint32_t SS_NOPREFIX = 0x80;
inline constexpr std::uint32_t SS_CENTERIMAGE = 0x200;
inline constexpr std::uint32_t PBS_SMOOTH = 0x01;

enum class ControlKind {
  kPushButton,
  kStaticText,
  kStaticIcon,
  kBlackRect,
  kProgressBar,
  kComboBox,  // a drop-down list
};

struct DialogControl {
  int id;
  ControlKind kind;
  const char* text;  // for kStaticIcon, unused (the icon is IDR_MAINFRAME)
  int x, y, cx, cy;  // dialog units
  std::uint32_t style;  // beyond child and visible
  std::uint32_t exStyle;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int x, y, cx, cy;  // dialog units
  std::uint32_t style;
  std::uint32_t exStyle;
  const char* fontFace;
  int fontPointSize;
  std::span<const DialogControl> controls;  // template order, which is the tab order
};

// Controls laid out in a band above a template's own, which move down by the band's height.
struct DialogBand {
  int cy;  // dialog units
  std::span<const DialogControl> controls;
};

const DialogTemplate& MainDialogTemplate();   // 102
const DialogTemplate& AboutDialogTemplate();  // 100
const DialogBand& BoxLineBand();  // above template 102: the box that Update writes

}  // namespace brenvale

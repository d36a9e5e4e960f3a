/*
 * The tool's two dialog templates and the box line above the main one, kept as constant tables
 * that the accessors below hand out. Each control row gives id, kind, text, position and size in
 * dialog units, style and extended style, and the row order is the tab order.
 */
#include "app/dialog_template.h"

namespace brenvale {

namespace {

// Update is the default button; the status text and the progress bar fill the left column at x 7,
// 240 units wide.
constexpr DialogControl kMainControls[] = {
    {IDC_UPDATE, ControlKind::kPushButton, "Update", 250, 7, 50, 16,
     BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {IDC_EXIT, ControlKind::kPushButton, "Exit", 250, 25, 50, 16, WS_TABSTOP, 0},
    {IDC_STATUS, ControlKind::kStaticText, "", 7, 7, 240, 16, WS_GROUP | SS_CENTERIMAGE,
     WS_EX_STATICEDGE},
    {IDC_PROGRESS, ControlKind::kProgressBar, nullptr, 7, 25, 240, 16, WS_BORDER | PBS_SMOOTH, 0},
};

constexpr DialogControl kAboutControls[] = {
    {IDC_STATIC, ControlKind::kStaticIcon, nullptr, 9, 10, 20, 20, SS_ICON, 0},
    {IDC_STATIC, ControlKind::kStaticText, "Brenvale for Corvintaler Version 1.2.0.3", 40, 10, 145,
     8, WS_GROUP | SS_NOPREFIX, 0},
    {IDOK, ControlKind::kPushButton, "OK", 183, 22, 38, 16,
     BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
    {IDC_STATIC, ControlKind::kStaticText, "Copyright (C) Brenvale developers", 39, 25, 127, 8,
     WS_GROUP, 0},
    {IDC_STATIC, ControlKind::kBlackRect, nullptr, 38, 21, 142, 1, SS_BLACKRECT, 0},
};

// The caption and the name share the line with the drop-down, which stands in the name's place
// when there are several boxes to pick from.
constexpr DialogControl kBoxLineControls[] = {
    {IDC_BOX_CAPTION, ControlKind::kStaticText, "Box:", 7, 7, 22, 14, SS_CENTERIMAGE, 0},
    {IDC_BOX_NAME, ControlKind::kStaticText, "", 30, 7, 270, 14, SS_CENTERIMAGE | SS_NOPREFIX, 0},
    {IDC_BOX_CHOICE, ControlKind::kComboBox, nullptr, 30, 7, 270, 14, WS_TABSTOP, 0},
};

// The main template's controls move down 18 units beneath this band, so Update's y of 7 becomes
// 25.
constexpr DialogBand kBoxLine = {18, kBoxLineControls};

constexpr DialogTemplate kMainDialog = {
    IDD_BRENVALE_DIALOG, "Brenvale for Corvintaler SH : Version 2.0.0.1", 0, 0, 307, 47,
    0x90C000C8,  // WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS
    WS_EX_APPWINDOW, "MS Shell Dlg", 8, kMainControls};

constexpr DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX, "About Brenvale", 0, 0, 228, 45,
    0x80C800C8,  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS
    0, "MS Shell Dlg", 8, kAboutControls};

}  // namespace

// These return references to namespace-scope constants, which live for the whole program, so
// callers may keep them.
const DialogTemplate& MainDialogTemplate() { return kMainDialog; }
const DialogTemplate& AboutDialogTemplate() { return kAboutDialog; }
const DialogBand& BoxLineBand() { return kBoxLine; }

}  // namespace brenvale

// For driving Tavi from outside (the end-to-end test, scripts): with TAVI_CONTROL_MAP=FILE the
// dialog rewrites FILE on every timer tick with where each control and each visible tree item
// is on screen and what state it shows. Lines, space-separated, coordinates global:
//   window X Y W H VISIBLE SKIN
//   control ID X Y W H ENABLED VISIBLE CHECKED
//   item IMAGE X Y W H PATH        (PATH: item texts from the root, joined by "/"; a collapsed
//                                   item's rectangle is 0 0 0 0)
#pragma once

#include <QString>

class CTaviDlg;

// The file named by TAVI_CONTROL_MAP, empty when unset.
QString ControlMapPath();
void WriteControlMap(CTaviDlg& dlg, const QString& path);

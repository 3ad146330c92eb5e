// The program's icon (resource 102): a microphone on a round badge, drawn at the sizes the
// window, the splash and the tray ask for.
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon TaviIcon();
// The same picture at any size (the installed hicolor icons are drawn from it).
QPixmap TaviIconPixmap(int size);

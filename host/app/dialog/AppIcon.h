// The program's icon (resource 102): a microphone on a round badge, drawn at the sizes the
// window, the splash and the tray ask for.
#pragma once

#include <QIcon>

QIcon TaviIcon();

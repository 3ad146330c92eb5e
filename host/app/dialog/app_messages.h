// The dialog's modal message boxes, titled with the application's name. Tests replace the
// box by a handler that answers at once (a modal box would wait for a user).
#pragma once

#include <QMessageBox>

#include <functional>

namespace appmsg {

using Handler = std::function<QMessageBox::StandardButton(QWidget* owner, const QString& text,
                                                          QMessageBox::StandardButtons buttons)>;

// Replaces the message box (an empty handler restores it).
void SetHandler(Handler handler);

// Shows text with the given buttons; returns the button pressed.
QMessageBox::StandardButton Show(QWidget* owner, const QString& text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace appmsg

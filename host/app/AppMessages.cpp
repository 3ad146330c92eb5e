/*
 * Sends message boxes through one replaceable handler: once SetHandler has set a non-empty one,
 * Show returns its answer; otherwise Show runs a modal box itself.
 */
#include "AppMessages.h"

#include "PluginManager.h"

namespace appmsg {
namespace {

Handler& Current() {
    static Handler handler;
    return handler;
}

} // namespace

void SetHandler(Handler handler) {
    Current() = std::move(handler);
}

QMessageBox::StandardButton Show(QWidget* owner, const QString& text, QMessageBox::StandardButtons buttons) {
    if (Current()) return Current()(owner, text, buttons);
    // A box that offers Yes gets the question icon; any other gets the warning icon.
    QMessageBox box(buttons & QMessageBox::Yes ? QMessageBox::Question : QMessageBox::Warning,
                    QString::fromUtf8(kAppTitle), text, buttons, owner);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace appmsg

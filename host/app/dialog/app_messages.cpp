/*
 * Shows a modal message box titled with kAppTitle, or passes the request to the handler that
 * SetHandler installed. The handler lives in one function-local static that both functions reach
 * through Current, and an empty handler means the real box is shown.
 */
#include "app_messages.h"

#include "plugin_manager.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QSpacerItem>

#include <utility>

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
    // Any button set that includes Yes gets the question icon; every other set, such as Ok alone,
    // gets the warning icon.
    QMessageBox box(buttons & QMessageBox::Yes ? QMessageBox::Question : QMessageBox::Warning,
                    QString::fromUtf8(kAppTitle), text, buttons, owner);
    // Chinese button texts, as the rest of the program speaks.
    const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
        {QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"}, {QMessageBox::Ok, "确定"}};
    // button() gives null for a button that is not in the set, so only the buttons present are
    // relabelled.
    for (const auto& [which, label] : texts)
        if (QAbstractButton* b = box.button(which)) b->setText(QString::fromUtf8(label));
    // Wide enough that the window manager need not cut the title short.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The spacer takes a new last row spanning every column, which keeps the box at least as
        // wide as the title text plus 120 pixels.
        const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 120;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace appmsg

/*
 * Writes the control map as text in this order: one window line, then a control line for each
 * widget of the dialog's own window whose object name parses as an integer, then an optional
 * status line, then item lines from a depth-first walk of the option tree. QSaveFile writes to a
 * temporary file and replaces the target only on commit, so a reader never sees half a map. A file
 * that cannot be opened is skipped without a report.
 */
#include "control_map.h"

#include "CTaviDlg.h"
#include "CTreeOptionsCtrl.h"

#include <QAbstractButton>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

void WriteItems(QTextStream& out, CTreeOptionsCtrl& tree, QTreeWidgetItem* item, const QString& parentPath) {
    // Top-level items have an empty parent path, so a child B of item A gets the path A/B.
    const QString path = parentPath.isEmpty() ? item->text(0) : parentPath + "/" + item->text(0);
    const QRect r = tree.visualItemRect(item); // empty inside a collapsed branch
    // An invalid rectangle is 0 wide and 0 high, so a hidden item prints 0 0 0 0.
    const QPoint at = r.isValid() ? tree.viewport()->mapToGlobal(r.topLeft()) : QPoint();
    out << "item " << CTreeOptionsCtrl::GetItemImage(item) << ' ' << at.x() << ' ' << at.y() << ' '
        << r.width() << ' ' << r.height() << ' ' << path << '\n';
    for (int i = 0; i < item->childCount(); ++i) WriteItems(out, tree, item->child(i), path);
}

} // namespace

QString ControlMapPath() {
    return qEnvironmentVariable("TAVI_CONTROL_MAP");
}

void WriteControlMap(CTaviDlg& dlg, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return;
    QTextStream out(&file);
    const QRect g = dlg.geometry();
    out << "window " << g.x() << ' ' << g.y() << ' ' << g.width() << ' ' << g.height() << ' '
        << dlg.isVisible() << ' ' << dlg.Skin() << '\n';
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        bool numeric = false;
        const int id = w->objectName().toInt(&numeric);
        // Widgets whose object name is not a number are skipped, and so are widgets inside another
        // top-level window, such as a child dialog.
        if (!numeric || w->window() != &dlg) continue;
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        auto* button = qobject_cast<QAbstractButton*>(w);
        out << "control " << id << ' ' << at.x() << ' ' << at.y() << ' ' << w->width() << ' ' << w->height()
            << ' ' << w->isEnabled() << ' ' << w->isVisible() << ' ' << (button && button->isChecked())
            << '\n';
    }
    // The status line's report of a failing plug-in, when there is one.
    if (!dlg.StatusText().isEmpty()) out << "status " << dlg.StatusText() << '\n';
    CTreeOptionsCtrl& tree = dlg.OptionTree();
    for (int i = 0; i < tree.topLevelItemCount(); ++i) WriteItems(out, tree, tree.topLevelItem(i), QString());
    out.flush();
    file.commit();
}

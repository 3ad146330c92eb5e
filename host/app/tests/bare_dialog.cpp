// The yardstick of Tavi's launch bench: a bare Qt dialog with a tree and a few buttons, shown,
// then gone. Prints the moment (wall clock) the dialog was on screen, so that the bench times it
// from the exec that started it, as it times Tavi.
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    auto* label = new QLabel(QStringLiteral("Lumo Miravox VST Host 1.0"), &dialog);
    label->move(20, 20);
    auto* tree = new QTreeWidget(&dialog);
    tree->setGeometry(20, 60, 400, 380);
    tree->setHeaderHidden(true);
    auto* root = new QTreeWidgetItem(tree, {QStringLiteral("VST")});
    for (int i = 0; i < 8; ++i) new QTreeWidgetItem(root, {QStringLiteral("Plug-in %1").arg(i)});
    root->setExpanded(true);
    for (int i = 0; i < 4; ++i) new QPushButton(QStringLiteral("Button %1").arg(i), &dialog);
    int y = 60;
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        button->setGeometry(440, y, 140, 28);
        y += 36;
    }
    dialog.resize(614, 536);
    dialog.show();
    QTimer::singleShot(0, &dialog, [] {
        std::fprintf(stderr, "bare dialog: shown at %lld ms\n",
                     static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        QCoreApplication::exit(0);
    });
    return app.exec();
}

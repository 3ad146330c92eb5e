// The yardstick of Tavi's launch bench: a bare Qt dialog with one label, shown, then gone.
// Prints how long it took from its own start to the dialog on screen.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QElapsedTimer launch;
    launch.start();
    QApplication app(argc, argv);
    QDialog dialog;
    auto* label = new QLabel(QStringLiteral("Lumo Miravox VST Host 1.0"), &dialog);
    label->move(20, 20);
    dialog.resize(614, 536);
    dialog.show();
    QTimer::singleShot(0, &dialog, [&launch] {
        std::fprintf(stderr, "bare dialog: ready %lld ms after launch\n",
                     static_cast<long long>(launch.elapsed()));
        QCoreApplication::exit(0);
    });
    return app.exec();
}

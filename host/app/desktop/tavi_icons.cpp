// Writes Tavi's icon as the hicolor theme's PNG files: OUTDIR/<n>x<n>/apps/NAME.png.
//   tavi_icons OUTDIR NAME
#include "app_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tavi_icons OUTDIR NAME\n");
        return 2;
    }
    // Drawn off-screen: the build needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !TaviIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "tavi_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

/*
 * Turns a skin number into a path under the skins folder, reads that file as UTF-8 text made of
 * named objects, and sets its "Dialog" object as a style sheet. ApplySkin drives the whole path:
 * SkinFile gives the file, LoadSkinFile parses it, and the style sheets change only after parsing
 * has succeeded. A missing or bad file therefore leaves the current look as it was. Number 0 skips
 * the file and clears both sheets.
 */
#include "skins.h"
#include "places.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skins {

namespace {

constexpr const char* kMagic = "TaviSkin 1";
// The limit is 1 << 20 = 1,048,576 bytes. It is checked twice: once against the size from fstat
// and once against what is actually read.
constexpr qint64 kMaxFileSize = 1 << 20; // a style sheet is a few kilobytes

const char* const kFiles[kSkinCount] = {"Devior.smf", "futuraIII.smf", "GreenOcean.smf", "LightRed.smf",
                                        "PurpleOcean.smf"};

} // namespace

QString SkinFile(int skin) {
    // Skin 1 maps to kFiles[0] and 5 maps to kFiles[4]. Every other number, 0 included, gives an
    // empty string, and ApplySkin treats that as a failure.
    if (skin < 1 || skin > kSkinCount) return QString();
    return QString::fromStdString(places::Current().skinsFolder) + QLatin1Char('/') + QLatin1String(kFiles[skin - 1]);
}

int ValidSkin(int skin) {
    // Unlike SkinFile, this keeps 0 because 0 means no skin. For example, 6 or -1 becomes 0 while
    // 3 stays 3.
    return skin >= 0 && skin <= kSkinCount ? skin : 0;
}

std::optional<std::map<QString, QString>> LoadSkinFile(const QString& path) {
    // Opened without waiting and checked before reading: a FIFO or a device in the skin's
    // place would otherwise block start-up or never end.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    QFile file;
    // Until file.open succeeds, the descriptor must be closed here by hand. After that, QFile owns
    // it through AutoCloseHandle.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return std::nullopt;
    }
    // Reading one byte past the limit catches a file that grew after fstat.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize) return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    // Invalid UTF-8 rejects the whole file rather than letting replacement characters into a style
    // sheet.
    if (decode.hasError()) return std::nullopt;

    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String(kMagic)) return std::nullopt;

    std::map<QString, QString> objects;
    QString* current = nullptr;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QLatin1Char('@'))) {
            const QString name = line.mid(1).trimmed();
            if (name.isEmpty()) return std::nullopt;
            // operator[] creates the entry or reuses it. Clearing it means a repeated "@Name"
            // replaces the earlier block instead of adding to it. The pointer stays valid as more
            // names are inserted, because std::map nodes never move.
            current = &objects[name];
            current->clear();
        } else if (current) {
            current->append(line).append(QLatin1Char('\n'));
        } else if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            return std::nullopt; // only comments come before the first object
        }
    }
    auto dialog = objects.find(QStringLiteral("Dialog"));
    // Requiring a non-blank "Dialog" here is what lets ApplySkin call at() without it throwing.
    if (dialog == objects.end() || dialog->second.trimmed().isEmpty()) return std::nullopt;
    return objects;
}

bool ApplySkin(QWidget* dialog, int skin) {
    QString sheet;
    if (skin != 0) {
        const QString file = SkinFile(skin);
        if (file.isEmpty()) return false;
        auto objects = LoadSkinFile(file);
        if (!objects) return false;
        sheet = objects->at(QStringLiteral("Dialog"));
    }
    // Every dialog of the program (message boxes, splash, editor window) and the main one.
    qApp->setStyleSheet(sheet);
    // dialog may be null, in which case only the application-wide sheet changes.
    if (dialog) dialog->setStyleSheet(sheet);
    return true;
}

} // namespace skins

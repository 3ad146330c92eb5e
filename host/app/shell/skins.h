// Skins: five skin files in the skins folder (host/places: "Skins/" relative to the current directory
// for a portable Tavi, share/tavi/Skins for an installed one). A skin file holds
// named skin objects; the object "Dialog" is a Qt style sheet applied to every dialog of the
// program. The format:
//
//     TaviSkin 1                 first line
//     # comment lines
//     @Dialog                    a line "@Name" starts the object Name ...
//     QDialog { ... }            ... and every line up to the next "@" line belongs to it
//
#pragma once

#include <QString>

#include <map>
#include <optional>

class QWidget;

namespace skins {

constexpr int kSkinCount = 5;

// "<skins>/Devior.smf" (1), "<skins>/futuraIII.smf" (2), "<skins>/GreenOcean.smf" (3),
// "<skins>/LightRed.smf" (4), "<skins>/PurpleOcean.smf" (5); empty outside 1..5.
QString SkinFile(int skin);

// A stored skin number outside 0..5 reads as 0.
int ValidSkin(int skin);

// The objects of a skin file; nullopt when the file is missing, unreadable, too large, not
// UTF-8, lacks the first line or holds no "Dialog" object.
std::optional<std::map<QString, QString>> LoadSkinFile(const QString& path);

// Choosing skin n: 1..5 loads its file and applies "Dialog" to every dialog and to dialog;
// false, with the current look kept, when the file is missing or bad. 0 removes the skin
// (the default look) and returns true.
bool ApplySkin(QWidget* dialog, int skin);

} // namespace skins

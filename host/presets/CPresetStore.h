// The presets a user has and the ones Tavi ships: the user's in the folder "Presets" beside
// Config.ini (one file each, written through a temporary file and a rename), the shipped ones
// in a read-only folder, listed after the user's; a user's preset of a shipped one's name
// hides it. A preset's file name is worked out from its name so that no name reaches outside
// the folder (see FileName). No Qt: the dialog and tavictl share it.
#pragma once

#include "preset_format.h"

#include <string>
#include <vector>

class CPresetStore {
public:
    enum class Result {
        kOk,
        kNotFound,    // no preset of that name
        kShipped,     // a shipped preset is read-only: it cannot be renamed or deleted
        kBadName,     // see presets::ValidName
        kExists,      // the new name is taken
        kDamaged,     // the file is not a preset (why says how)
        kWriteFailed, // the folder or the file could not be written (why says why)
    };
    struct Listed {
        std::string name;
        bool shipped = false;
        std::string path;
    };

    CPresetStore(std::string userFolder, std::string shippedFolder);

    // The user's folder beside a Config.ini.
    static std::string UserFolder(const std::string& configPath);
    // The file name of a preset's name: the name itself with '%', '/', '\' and a leading '.'
    // written as %XX, and the extension; NameOfFile undoes it (empty for a foreign name).
    static std::string FileName(const std::string& name);
    static std::string NameOfFile(const std::string& fileName);

    // The user's presets by name, then the shipped ones not hidden by a user's.
    std::vector<Listed> List() const;
    bool Exists(const std::string& name) const;
    Result Load(const std::string& name, presets::Preset& preset, std::string& why) const;
    // Stores the preset under its name, replacing a user's preset of that name.
    Result Save(const presets::Preset& preset, std::string& why);
    Result Rename(const std::string& from, const std::string& to, std::string& why);
    Result Remove(const std::string& name, std::string& why);
    // A preset file from anywhere, stored under its own name, or "name (2)", "name (3)"... when
    // that is taken; `name` tells which.
    Result Import(const std::string& file, std::string& name, std::string& why);
    // The named preset written to file as it is stored.
    Result Export(const std::string& name, const std::string& file, std::string& why) const;

private:
    std::string UserPath(const std::string& name) const;
    std::string ShippedPath(const std::string& name) const;

    std::string m_userFolder;
    std::string m_shippedFolder;
};

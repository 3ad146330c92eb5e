// An LV2 plug-in's presets and state: its presets in the order they become programs, its state
// as Turtle text and back, and the scratch folder the state's files are made in.
#pragma once

#include <lilv/lilv.h>
#include <lv2/state/state.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Lv2State {
public:
    Lv2State();
    ~Lv2State(); // the scratch folder goes with it
    Lv2State(const Lv2State&) = delete;
    Lv2State& operator=(const Lv2State&) = delete;

    // Removes the scratch folder (the plug-in that used it is gone); a later use makes a new one.
    void RemoveScratch();
    // Removes the scratch folders, named with their process's id, of processes that have ended
    // (a plug-in process killed while hanging leaves its folder), and those of earlier versions
    // untouched for a day.
    static void RemoveStaleScratch();

    // The make-path and free-path features (the scratch folder), for instantiation and state.
    void AddFeatures(std::vector<LV2_Feature>& features);

    // The program that sets the plug-in back to its own defaults.
    static constexpr const char* kDefaultsName = "默认设置";

    // The plug-in's programs: (label, preset URI). With presets, its defaults come first (an
    // empty URI) and then its presets by label; without, none.
    static std::vector<std::pair<std::string, std::string>> Presets(const LilvPlugin* plugin);
    // A preset, or a plug-in's default state, by its URI; null when there is none. The caller
    // frees it (lilv_state_free).
    static LilvState* FromWorld(const LilvNode* uri);
    static LilvState* FromWorld(const std::string& uri);
    // The state in text written by Save; null when it is not LV2 state.
    static LilvState* FromText(const std::vector<std::uint8_t>& text);
    // The same for text marked by MarkFolder, its files taken in `dir` (where they have been put back).
    static LilvState* FromText(const std::vector<std::uint8_t>& text, const std::string& dir);
    // Marks the paths into the scratch folder in text written by Save, so that they can be taken
    // in another folder.
    void MarkFolder(std::vector<std::uint8_t>& text);
    // Whether marked text names the file `name` (relative to the folder), or a folder holding it.
    static bool Names(const std::vector<std::uint8_t>& text, const std::string& name);

    // The instance's state, port values from getValue, as Turtle text; false when it gives none.
    bool Save(const LilvPlugin* plugin, LilvInstance* instance, LilvGetPortValueFunc getValue, void* user,
              const LV2_Feature* const* features, std::vector<std::uint8_t>& text);

    // The scratch folder, where Save has the plug-in make its files; empty when it cannot be made.
    std::string Folder() { return ScratchPath(""); }
    // A new empty folder inside the scratch folder, for the files of a state being restored: the
    // plug-in may still be using the files of the state before. Empty when it cannot be made.
    std::string NewFolder();

private:
    std::string ScratchPath(const char* path);
    static char* MakePath(LV2_State_Make_Path_Handle handle, const char* path);
    static void FreePath(LV2_State_Free_Path_Handle handle, char* path);

    std::string m_dir;
    LV2_State_Make_Path m_makePath{};
    LV2_State_Free_Path m_freePath{};
};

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

    // The plug-in's presets in the order they become programs: (label, preset URI).
    static std::vector<std::pair<std::string, std::string>> Presets(const LilvPlugin* plugin);
    // A preset, or a plug-in's default state, by its URI; null when there is none. The caller
    // frees it (lilv_state_free).
    static LilvState* FromWorld(const LilvNode* uri);
    static LilvState* FromWorld(const std::string& uri);
    // The state in text written by Save; null when it is not LV2 state.
    static LilvState* FromText(const std::vector<std::uint8_t>& text);

    // The instance's state, port values from getValue, as Turtle text; false when it gives none.
    bool Save(const LilvPlugin* plugin, LilvInstance* instance, LilvGetPortValueFunc getValue, void* user,
              const LV2_Feature* const* features, std::vector<std::uint8_t>& text);

private:
    std::string ScratchPath(const char* path);
    static char* MakePath(LV2_State_Make_Path_Handle handle, const char* path);
    static void FreePath(LV2_State_Free_Path_Handle handle, char* path);

    std::string m_dir;
    LV2_State_Make_Path m_makePath{};
    LV2_State_Free_Path m_freePath{};
};

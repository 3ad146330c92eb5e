// Keeps editor controls in step with parameters: each control that shows a parameter
// registers under its parameter number, and a parameter change from the host moves it
// silently (no change event, so no automation notice echoes back).
#pragma once

#include <functional>

namespace kessa {

class TControllersArray;

class TController {
public:
    TController() = default;
    TController(const TController&) = delete;
    TController& operator=(const TController&) = delete;
    // Leaves no table entry pointing at a dead control.
    virtual ~TController();

    virtual int GetControllerValue() { return -1; }
    virtual void SetControllerValue(int /*value*/) {}
    virtual float GetControllerValueS() { return -1.0f; }
    virtual void SetControllerValueS(float /*value*/) {}
    virtual void SetControllerValueSSilent(float /*value*/) {}
    virtual int GetControllerNumber() { return ControllerNumber; }
    virtual void SetControllerNumber(int number);
    virtual void SetControllersArray(TControllersArray* table);
    virtual float GetMultiControllerValueS(int /*index*/) { return 0.0f; }
    virtual void SetMultiControllerValueS(int /*index*/, float /*value*/) {}

    int ControllerNumber = 0;
    int ControllersCount = 1; // consecutive numbers covered (an EQ plot covers four)
    TControllersArray* ControllersArray = nullptr;
    int DefaultValue = 0;
    std::function<void(TController* sender, int number, float value)> OnControllerChange;
};

class TControllersArray {
public:
    static constexpr int kEntries = 1500;

    int GetControllerOffset() const { return Offset; }
    TController* Get(int number) const;
    void Set(int number, TController* controller);
    // Clears every entry that points at controller.
    void Remove(const TController* controller);
    // Moves the control showing parameter number; a multi-value control registered below it
    // receives the value as a sub-index.
    void SetControllerValueSSilent(int number, float value);

    int Offset = 0;

private:
    TController* Entries[kEntries] = {};
};

// The table may be missing (no editor yet): reports it instead of failing.
void SetControllerValueSSilent(TControllersArray* table, int number, float value);

} // namespace kessa

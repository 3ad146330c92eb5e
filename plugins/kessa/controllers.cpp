/*
 * Maps controller numbers to controller objects through a fixed table. A controller enters the
 * table when it is given a table or a new number, and it empties every slot holding it when
 * destroyed. Silent value setting sends a number to the controller registered there, or else to
 * the nearest lower entry whose range covers that number.
 */
#include "controllers.h"

#include "messages.h"

namespace kessa {

TController::~TController() {
    if (ControllersArray) ControllersArray->Remove(this);
}

void TController::SetControllersArray(TControllersArray* table) {
    ControllersArray = table;
    if (table) table->Set(ControllerNumber, this);
}

// The old slot is emptied only if it still points to this controller, so a controller registered
// there later keeps it; slot 0 is never emptied here.
void TController::SetControllerNumber(int number) {
    if (ControllersArray && ControllerNumber > 0 && ControllersArray->Get(ControllerNumber) == this)
        ControllersArray->Set(ControllerNumber, nullptr);
    ControllerNumber = number;
    if (ControllersArray) ControllersArray->Set(number, this);
}

TController* TControllersArray::Get(int number) const {
    return number >= 0 && number < kEntries ? Entries[number] : nullptr;
}

void TControllersArray::Set(int number, TController* controller) {
    if (number >= 0 && number < kEntries) Entries[number] = controller;
}

void TControllersArray::Remove(const TController* controller) {
    for (auto& e : Entries)
        if (e == controller) e = nullptr;
}

void TControllersArray::SetControllerValueSSilent(int number, float value) {
    // Any exception from a controller ends here as a message rather than leaving the function.
    try {
        if (TController* c = Get(number)) {
            if (c->ControllersCount == 1)
                c->SetControllerValueSSilent(value);
            else
                c->SetMultiControllerValueS(0, value);
            return;
        }
        // Unregistered numbers search downward to index 1, and only the first non-null entry is
        // tried. An entry at 10 with ControllersCount 4 takes 10 to 13, so 12 reaches it as
        // sub-index 2, while 15 is dropped.
        const int top = number < kEntries ? number : kEntries - 1;
        for (int j = top; j >= 1; --j) {
            if (TController* c = Entries[j]) {
                if (number < j + c->ControllersCount) c->SetMultiControllerValueS(number - j, value);
                return;
            }
        }
    } catch (...) {
        ShowMessage("SetControllerValueSSilentBug");
    }
}

void SetControllerValueSSilent(TControllersArray* table, int number, float value) {
    if (!table) {
        ShowMessage("ControllersArray=nil");
        return;
    }
    table->SetControllerValueSSilent(number, value);
}

} // namespace kessa

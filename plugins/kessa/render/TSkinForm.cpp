/*
 * Builds a skin form that holds one entry per described control, with empty pictures, and finds
 * entries by control name.
 */
#include "TSkinForm.h"

namespace kessa::render {

TSkinControl* TSkinForm::Find(std::string_view name) {
    // This is a linear search: the first entry whose control has the name wins, and no match gives
    // nullptr.
    for (TSkinControl& c : controls)
        if (c.control->name == name) return &c;
    return nullptr;
}

const TSkinControl* TSkinForm::Find(std::string_view name) const {
    return const_cast<TSkinForm*>(this)->Find(name);
}

TSkinForm MakeKessaSkinForm() {
    TSkinForm form;
    for (const form::Control& c : form::Controls()) {
        TSkinControl s;
        s.control = &c;
        form.controls.push_back(std::move(s));
    }
    return form;
}

} // namespace kessa::render

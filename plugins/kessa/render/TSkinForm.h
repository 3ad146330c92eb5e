// The pictures of a form's controls, as the skin renderer writes them and the editor shows
// them. One entry per control of the form description.
#pragma once

#include "TImage80.h"
#include "kessa_form.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::render {

struct TSkinControl {
    const form::Control* control = nullptr;
    bool visible = true;
    bool notGenerated = false; // switches: pictures made by hand, not by the renderer
    int modesCount = 1;        // selector switches: positions
    std::string caption;       // buttons: caption; selectors: captions separated by commas
    std::array<TBitmap, form::kRoleCount> pictures;

    TBitmap& Picture(form::Role role) { return pictures[static_cast<std::size_t>(role)]; }
    const TBitmap& Picture(form::Role role) const { return pictures[static_cast<std::size_t>(role)]; }
};

struct TSkinForm {
    std::vector<TSkinControl> controls;

    TSkinControl* Find(std::string_view name);
    const TSkinControl* Find(std::string_view name) const;
};

// Kessa's main form (every control of the description), pictures empty.
TSkinForm MakeKessaSkinForm();

} // namespace kessa::render

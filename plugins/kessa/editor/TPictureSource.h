// Where the editor's pictures come from: the embedded picture set in the plug-in, test
// pictures in tests. Pictures are named by control and role as in the form description.
#pragma once

#include "kessa_form.h"

#include "Image.h"

#include <string_view>

namespace kessa {

class TPictureSource {
public:
    virtual ~TPictureSource() = default;
    // The picture of a control in a role; empty when the set has none.
    virtual ui::Image Picture(std::string_view control, form::Role role) = 0;
    // Renders the whole set again (the renderer component's right click). False when this
    // source cannot render; the pictures then stay as they are.
    virtual bool Render() { return false; }
};

} // namespace kessa

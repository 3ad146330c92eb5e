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
    // Starts rendering the whole set again (the renderer component's right click) away from
    // the user-interface thread. False when this source cannot render or is rendering
    // already: a second click does not start another.
    virtual bool StartRender() { return false; }
    // True while a started rendering has not been taken.
    virtual bool Rendering() const { return false; }
    // Called at each idle: true once a started rendering has finished with new pictures,
    // which Picture gives from then on (false, with the old ones, when it failed).
    virtual bool TakeRendered() { return false; }
};

} // namespace kessa

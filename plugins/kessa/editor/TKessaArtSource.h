// The editor's pictures from the set built into the plug-in; after a right click on the
// renderer component, from the skin renderer's fresh rendering instead.
#pragma once

#include "TPictureSource.h"

#include <map>
#include <memory>
#include <string>

namespace kessa {

class TKessaArtSource : public TPictureSource {
public:
    ui::Image Picture(std::string_view control, form::Role role) override;
    // Renders the whole set again with the stored renderer settings (takes a moment).
    bool Render() override;

private:
    // By picture name: decoded from the built-in set, or rendered anew.
    std::map<std::string, ui::Image> pictures_;
};

std::unique_ptr<TPictureSource> MakeEmbeddedPictures();

} // namespace kessa

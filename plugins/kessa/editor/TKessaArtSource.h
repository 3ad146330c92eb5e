// The editor's pictures from the set built into the plug-in; after a right click on the
// renderer component, from the skin renderer's fresh rendering instead.
#pragma once

#include "TPictureSource.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kessa {

class TKessaArtSource : public TPictureSource {
public:
    TKessaArtSource() = default;
    // Waits for a rendering still running (it cannot be stopped half-way).
    ~TKessaArtSource() override;
    TKessaArtSource(const TKessaArtSource&) = delete;
    TKessaArtSource& operator=(const TKessaArtSource&) = delete;

    ui::Image Picture(std::string_view control, form::Role role) override;
    // Shows "Caught!" and renders the whole set again with the stored renderer settings on a
    // thread of its own (it takes a second or so and a few hundred megabytes, given back
    // when it ends).
    bool StartRender() override;
    bool Rendering() const override { return worker_.joinable(); }
    bool TakeRendered() override;

private:
    // By picture name: decoded from the built-in set, or rendered anew.
    std::map<std::string, ui::Image> pictures_;
    // The rendering thread's results, read once finished_ is set.
    std::thread worker_;
    std::atomic<bool> finished_{false};
    bool rendered_ = false;
    std::map<std::string, ui::Image> fresh_;
    std::vector<std::string> messages_;
};

std::unique_ptr<TPictureSource> MakeEmbeddedPictures();

} // namespace kessa

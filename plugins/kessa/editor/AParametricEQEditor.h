// Kessa's VST editor: a 522 × 404 window inside the host's, showing the parameter form.
// Everything runs on the host's user-interface thread, driven by effEditIdle.
#pragma once

#include "TPictureSource.h"

#include "audioeffect.h"
#include "Frame.h"

#include <cstdint>
#include <memory>

namespace kessa {

class AParametricEQ;
class TParametricEQParamsForm;

class AParametricEQEditor : public AEffEditor {
public:
    // pictures: where the panel's pictures come from (null: the embedded set).
    explicit AParametricEQEditor(AParametricEQ* effect, std::unique_ptr<TPictureSource> pictures = nullptr);
    ~AParametricEQEditor() override;

    bool getRect(ERect** rect) override;
    // Opens inside the host's X11 window (ptr is its window id). Repeated opens on the same
    // window only refresh and each needs its close; an open on another window moves the
    // panel there and then needs one close.
    bool open(void* ptr) override;
    // Like open, without a window system (tests, measurements).
    ui::OffscreenBackend* OpenOffscreen();
    void close() override;
    bool isOpen() const override { return openCount_ > 0; }
    void idle() override;
    void update() override;

    void SetEditorValues();

    TParametricEQParamsForm* Form() const { return form_; }
    ui::Frame* GetFrame() const { return frame_.get(); }
    int OpenCount() const { return openCount_; }

protected:
    void updateFailed() override;

private:
    bool OpenWith(void* parent, bool offscreen);
    // False when the editor's window is gone (destroyed with the host's) or never was.
    bool WindowAlive();
    void CreateForm();
    void DestroyForm();

    AParametricEQ* fx_;
    std::unique_ptr<TPictureSource> pictures_;
    ERect rect_{0, 0, 404, 522};
    std::unique_ptr<ui::Frame> frame_;
    TParametricEQParamsForm* form_ = nullptr; // owned by frame_
    int openCount_ = 0;
};

// Creates the effect with its editor attached; null when it cannot be created.
AEffect* CreateEffectWithEditor(audioMasterCallback audioMaster);

} // namespace kessa

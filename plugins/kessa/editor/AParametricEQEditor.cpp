#include "AParametricEQEditor.h"

#include "TKessaArtSource.h"

#include "TParametricEQParamsForm.h"
#include "messages.h"
#include "AParametricEQ.h"

#include "OffscreenBackend.h"

#include <exception>

namespace kessa {

AParametricEQEditor::AParametricEQEditor(AParametricEQ* effect, std::unique_ptr<TPictureSource> pictures)
    : AEffEditor(effect), fx_(effect), pictures_(std::move(pictures)) {
    if (!pictures_) pictures_ = MakeEmbeddedPictures();
}

AParametricEQEditor::~AParametricEQEditor() {
    // However many opens were not closed, the form goes now.
    if (openCount_ > 0) {
        openCount_ = 1;
        close();
    }
}

bool AParametricEQEditor::getRect(ERect** rect) {
    if (!rect) return false;
    *rect = &rect_;
    return true;
}

bool AParametricEQEditor::open(void* ptr) {
    return OpenWith(ptr, false);
}

ui::OffscreenBackend* AParametricEQEditor::OpenOffscreen() {
    if (!OpenWith(nullptr, true)) return nullptr;
    return dynamic_cast<ui::OffscreenBackend*>(frame_->GetBackend());
}

bool AParametricEQEditor::OpenWith(void* parent, bool offscreen) {
    if (openCount_ > 0 && !offscreen && parent && (parent != systemWindow || !WindowAlive())) {
        // A host that recreates its window opens again on the new one without closing (the
        // new window may even reuse the old one's id): the panel moves there, and this open
        // stands for the earlier ones, whose window is gone.
        if (!frame_->OpenX11(reinterpret_cast<std::uintptr_t>(parent))) return false;
        systemWindow = parent;
        openCount_ = 0;
    } else if (openCount_ == 0) {
        try {
            CreateForm();
        } catch (const std::exception&) {
            DestroyForm();
            return false;
        }
        if (offscreen) {
            frame_->OpenOffscreen();
        } else if (!frame_->OpenX11(reinterpret_cast<std::uintptr_t>(parent))) {
            // No display or no such window: nothing is shown and nothing stays open.
            DestroyForm();
            return false;
        }
        systemWindow = parent;
    }
    ++openCount_;
    fx_->NeedsEditorUpdate = true;
    fx_->FiltersChanged = true;
    SetEditorValues();
    form_->SetVisible(true);
    form_->FormShow();
    // The curves and meters come with the first idle's update.
    postUpdate();
    return true;
}

bool AParametricEQEditor::WindowAlive() {
    ui::Backend* b = frame_ ? frame_->GetBackend() : nullptr;
    // The round trip lets a destruction the host caused reach the backend first.
    return b && b->CheckAlive();
}

void AParametricEQEditor::CreateForm() {
    frame_ = std::make_unique<ui::Frame>(rect_.right - rect_.left, rect_.bottom - rect_.top);
    form_ = frame_->Add<TParametricEQParamsForm>(*pictures_);
    form_->Effect = fx_;
    form_->BindControllers(fx_->ControllersArray);
}

void AParametricEQEditor::DestroyForm() {
    // Controls leave the controller table as they are destroyed.
    frame_.reset();
    form_ = nullptr;
}

void AParametricEQEditor::close() {
    if (openCount_ <= 0) return; // a close without an open
    if (--openCount_ > 0) return;
    DestroyForm();
    systemWindow = nullptr;
}

void AParametricEQEditor::idle() {
    if (!frame_) return;
    AEffEditor::idle();
    form_->TakeRenderedPictures();
    frame_->Idle();
}

void AParametricEQEditor::update() {
    if (form_) form_->UpdateFromEffect();
}

void AParametricEQEditor::SetEditorValues() {
    if (form_ && fx_) form_->SetEditorValues();
}

void AParametricEQEditor::updateFailed() {
    ShowMessage("AudioEffect Update error");
}

AEffect* CreateEffectWithEditor(audioMasterCallback audioMaster) {
    AEffect* e = CreateEffect(audioMaster);
    if (!e) return nullptr;
    auto* fx = static_cast<AParametricEQ*>(static_cast<AudioEffect*>(e->object));
    try {
        fx->setEditor(new AParametricEQEditor(fx));
    } catch (...) {
        // Without pictures there is no editor; the effect still works.
    }
    return e;
}

} // namespace kessa

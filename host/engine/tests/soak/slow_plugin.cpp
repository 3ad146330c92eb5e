// A pass-through plug-in on our effect base that is sometimes far too slow for the stream:
// most blocks take a millisecond, every seventh takes twenty, and now and then one throws
// halfway through (the base then passes the input on).
#include "audioeffect.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

class SlowEffect : public AudioEffectX {
public:
    explicit SlowEffect(audioMasterCallback master) : AudioEffectX(master, 1, 0) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(VstFourCC('S', 'l', 'o', 'w'));
        canProcessReplacing();
    }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        const int n = ++blocks_;
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 7 == 0 ? 20 : 1));
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * std::size_t(frames));
        if (n % 13 == 0) throw std::runtime_error("slow fixture gave up");
    }

private:
    int blocks_ = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master) {
    if (!master) return nullptr;
    return (new SlowEffect(master))->getAeffect();
}

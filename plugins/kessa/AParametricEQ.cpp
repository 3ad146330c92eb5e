/*
 * Runs a stereo reverb with early reflections, shelving EQs, a gate and stereo imaging as a VST 2
 * effect, and fills the meters, clip lamps and scope capture that the editor reads. Host parameter
 * and program calls on the user-interface thread write into Programs. InitFilters then turns the
 * current program into a derived set, and Publish hands it over through a three-slot exchange. On
 * the audio thread, Run cuts each host block into chunks and calls TakeSettings at the start of
 * each one. ProcessLocal builds each chunk in WorkBuffer, and after any block that is not audio
 * the delays, filters and meters are reset.
 */
#include "AParametricEQ.h"

#include "gonio.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kessa {

namespace {
constexpr const char* kVendor = "Tavi";
constexpr float kShelfSlope = 0.4f;
// 120 dB above full scale: no audio reaches it, only a fault.
constexpr float kSaneLevel = 1e6f;

float Cube(float v) {
    return v * v * v;
}
} // namespace

// Maps 0..1 exponentially from 20 Hz up to MaxFrequency. With MaxFrequency at 20000, v = 0 gives
// 20 Hz, v = 0.5 gives about 632 Hz and v = 1 gives 20000 Hz.
float EQFrequency(float v) {
    const double maxF = MaxFrequency.load(std::memory_order_relaxed);
    return static_cast<float>(20.0 * std::exp(std::log(maxF / 20.0) * v));
}

// Programs must be copied from the built-in table before InitFilters and the last setProgram,
// because both read Programs[curProgram]. The closing suspend, setSampleRate and resume leave the
// processors initialised for 44100 Hz.
AParametricEQ::AParametricEQ(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams) {
    NeedsEditorUpdate = true;
    ControllersArray = new TControllersArray;
    GonioBuffer.Alloc(kGonioFrames);
    GonioBuffer.Clear();
    PreDelay.Alloc();
    Reverb.Alloc();
    Early.Alloc();
    setProgram(0);
    WorkBuffer.Alloc(kChunkFrames);
    EarlyBuffer.Alloc(kChunkFrames);
    // The plug-in's entry attaches the editor (CreateEffectWithEditor); the effect alone has none.
    setProgram(0);
    setNumInputs(2);
    setNumOutputs(2);
    canMono();
    hasVu();
    canProcessReplacing();
    setUniqueID(VstFourCC('K', 'S', 'v', '1'));
    std::memcpy(Programs, kBuiltInPrograms, sizeof Programs);
    InitFilters();
    setProgram(0);
    suspend();
    setSampleRate(44100.0f);
    resume();
}

AParametricEQ::~AParametricEQ() {
    // The editor's controls are registered in ControllersArray: they go first.
    delete editor;
    editor = nullptr;
    Reverb.Dispose();
    Early.Dispose();
    GonioBuffer.Dispose();
    PreDelay.Dispose();
    delete ControllersArray;
    WorkBuffer.Dispose();
    EarlyBuffer.Dispose();
}

// Messages are delivered on these opcodes only, and every request, these included, still goes to
// the base dispatcher, whose answer is returned.
VstIntPtr AParametricEQ::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Requests that arrive on the user-interface thread show what the audio path raised.
    switch (opcode) {
    case effEditIdle:
    case effIdle:
    case effMainsChanged:
    case effSetProgram:
    case effClose:
        DeliverMessages();
        break;
    default:
        break;
    }
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

void AParametricEQ::setParameter(VstInt32 index, float value) {
    // Out-of-range indices and NaN or infinite values are dropped without any change, and values
    // above 1 are clamped to 1.
    if (index < 0 || index >= kNumParams || !std::isfinite(value)) return;
    if (value > 1.0f) value = 1.0f;
    // A host's value below 0 would be stored into the program and corrupt it for good; the
    // built-in programs' own values below 0 (loaded with ProgramLoadDepth raised) are kept.
    if (value < 0.0f && ProgramLoadDepth == 0) value = 0.0f;
    Programs[curProgram].params[index] = value;
    // Every accepted value re-derives and republishes the whole set, so one automation step
    // reaches the audio thread at its next chunk.
    InitFilters();
    // While a program loads or a curve handle moves, the bypass state and the editor refresh flag
    // are left untouched.
    if (ProgramLoadDepth > 0) return;
    if (index == kParamBypass) Bypassed = value > 0.5f;
    NeedsEditorUpdate = true;
}

float AParametricEQ::getParameter(VstInt32 index) {
    if (index < 0 || index >= kNumParams) return 0.0f;
    return Programs[curProgram].params[index];
}

void AParametricEQ::getParameterName(VstInt32 index, char* text) {
    if (index >= 2 && index < kNumParams) std::strcpy(text, kParameterNames[index]);
}

// Raising ProgramLoadDepth around the automated call makes setParameter skip the bypass update and
// keep a value below 0.
void AParametricEQ::SetParameterFromCurve(VstInt32 index, float value) {
    ++ProgramLoadDepth;
    setParameterAutomated(index, value);
    --ProgramLoadDepth;
}

void AParametricEQ::ClearInputClip() {
    InClipL = false;
    InClipR = false;
}

void AParametricEQ::ClearOutputClip() {
    OutClipL = false;
    OutClipR = false;
}

// Each parameter goes through setParameter with ProgramLoadDepth raised, so each one runs
// InitFilters but none flags the editor. The flag and postUpdate follow once the whole program is
// in.
void AParametricEQ::setProgram(VstInt32 program) {
    if (program < 0 || program >= kNumPrograms) return;
    curProgram = program;
    ++ProgramLoadDepth;
    for (VstInt32 i = 1; i < kNumParams; ++i) setParameter(i, Programs[program].params[i]);
    --ProgramLoadDepth;
    NeedsEditorUpdate = true;
    if (editor) editor->postUpdate();
    InitFilters();
}

void AParametricEQ::setProgramName(char* name) {
    char* dst = Programs[curProgram].name;
    // Names longer than kProgramNameSize - 1 characters are cut. The terminator is written
    // explicitly because strncpy writes none when the source fills the count.
    std::strncpy(dst, name, kProgramNameSize - 1);
    dst[kProgramNameSize - 1] = 0;
}

void AParametricEQ::getProgramName(char* name) {
    std::strcpy(name, Programs[curProgram].name);
}

bool AParametricEQ::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text) {
    if (index >= 0 && index < kNumPrograms) std::strcpy(text, Programs[index].name);
    return true;
}

// Rounds the host rate half to even (48000.5 becomes 48000, 44100.5 becomes 44100) and restarts
// the reverb, early reflections and pre-delay. It then re-derives the set so the filters are
// designed for that rate.
void AParametricEQ::resume() {
    const std::int32_t sr = RoundHalfEven(getSampleRate());
    Reverb.StartUpInitialize(sr);
    Early.StartUpInitialize(sr);
    PreDelay.StartUpInitialize();
    InitFilters();
}

void AParametricEQ::setSampleRate(float rate) {
    // A rate the chain cannot run at would poison every step size; keep the last good one.
    if (!std::isfinite(rate) || rate <= 0.0f) return;
    AudioEffectX::setSampleRate(rate);
    // Run, ProcessLocal and ClearBrokenState read this atomic copy rather than the base class's
    // rate.
    audioSampleRate_.store(rate, std::memory_order_relaxed);
}

// Reports the mean of the two output meter levels, each of which is already a decaying peak.
float AParametricEQ::getVu() {
    return (OutLevelL.load(std::memory_order_relaxed) + OutLevelR.load(std::memory_order_relaxed)) * 0.5f;
}

bool AParametricEQ::getVendorString(char* text) {
    std::strcpy(text, kVendor);
    return true;
}

// Works only on sets_[uiIndex_], a slot held neither by the audio thread nor by the last
// publication, so filling it needs no lock.
void AParametricEQ::InitFilters() {
    TDerivedSet& s = sets_[uiIndex_];
    float* p = Programs[curProgram].params;
    const std::int32_t sr = RoundHalfEven(getSampleRate());
    // Must be stored before design calls EQFrequency, which reads it.
    MaxFrequency.store(20000, std::memory_order_relaxed);

    auto design = [sr](TIIRStereoFilter& f, float freq, float gainDb, bool lowShelf) {
        f.SetSampleRate(sr);
        f.SetFrequency(EQFrequency(freq));
        f.SetdbGain(gainDb);
        f.SetSlope(kShelfSlope);
        if (lowShelf) {
            f.left.InitLowShelf();
            f.right.InitLowShelf();
        } else {
            f.left.InitHighShelf();
            f.right.InitHighShelf();
        }
    };
    // Early and late shelf gains span ±24 dB: a value of 0 gives -24 dB, 0.5 gives 0 dB and 1
    // gives +24 dB.
    design(s.early.eq1, p[kParamEarlyEQFreq1], (p[kParamEarlyEQGain1] - 0.5f) * 48.0f, true);
    design(s.early.eq2, p[kParamEarlyEQFreq2], (p[kParamEarlyEQGain2] - 0.5f) * 48.0f, false);
    // The wall EQ sits inside the comb feedback: it may only cut.
    if (p[kParamWallEQGain1] > 0.5f) p[kParamWallEQGain1] = 0.5f;
    if (p[kParamWallEQGain2] > 0.5f) p[kParamWallEQGain2] = 0.5f;
    // After the clamp above, the wall shelves span -6 dB to 0 dB. The clamp is written back into
    // the program, so getParameter also reports at most 0.5.
    design(s.reverb.wallEQ1, p[kParamWallEQFreq1], (p[kParamWallEQGain1] - 0.5f) * 12.0f, true);
    design(s.reverb.wallEQ2, p[kParamWallEQFreq2], (p[kParamWallEQGain2] - 0.5f) * 12.0f, false);
    design(s.reverb.lateEQ1, p[kParamLateEQFreq1], (p[kParamLateEQGain1] - 0.5f) * 48.0f, true);
    design(s.reverb.lateEQ2, p[kParamLateEQFreq2], (p[kParamLateEQGain2] - 0.5f) * 48.0f, false);

    // Room size scales the base all-pass and comb lengths by 2^((p - 0.5) * 4): 0 quarters them,
    // 0.5 keeps them and 1 makes them four times longer.
    const double roomScale = std::pow(2.0, (p[kParamRoomSize] - 0.5) * 4.0);
    for (int i = 0; i < kAllPasses + kCombs; ++i)
        s.reverb.lengths[i] = RoundHalfEven(kBaseLengths[i] * roomScale);
    // An Early Size of 0.1 keeps the base tap delays, 1 multiplies them by 2^4.5 (about 22.6) and
    // 0 multiplies them by about 0.71.
    const double earlyScale = std::pow(2.0, (p[kParamEarlySize] - 0.1) * 5.0);
    for (int k = 0; k < kTaps; ++k) s.early.tapDelays[k] = RoundHalfEven(kBaseTapDelays[k] * earlyScale);

    // A negative stored Reverb Time has no real fifth root; it decays like 0.
    const double time = std::max(p[kParamReverbTime], 0.0f);
    // Feedback runs from 0.5 at time 0 to 1.0 at time 1. At time 0.5 it is about 0.935, since
    // 0.5^0.2 is about 0.871.
    const float feedback = static_cast<float>(0.5 + 0.5 * std::pow(time, 0.2));
    s.reverb.feedback = feedback;
    ComputeCombGains(feedback, s.reverb.lengths + kAllPasses, s.reverb.combGain);
    // Late gain falls as feedback rises. With level 1 it is about 0.889 at feedback 0.5 and about
    // 0.333 at feedback 1.
    s.reverb.lateGain =
        static_cast<float>(2.0 * Cube(p[kParamLateLevel]) / (5.0 * feedback * feedback + 1.0));
    // The raw parameters travel with the set, so ProcessLocal reads the same values the
    // coefficients came from.
    std::copy(p, p + kNumParams, s.params);
    Publish();

    if (editor) {
        editor->postUpdate();
        FiltersChanged = true;
    }
}

// The filled slot goes into shared_ with the kFresh bit, and the slot that was there becomes the
// next spare. Starting from slots 0, 1 and 2 for user interface, audio and shared, a first publish
// leaves shared_ at 0 | kFresh and uiIndex_ at 2.
void AParametricEQ::Publish() {
    lastPublished_ = uiIndex_;
    uiIndex_ = shared_.exchange(uiIndex_ | kFresh, std::memory_order_acq_rel) & 3;
}

// The swap runs only while kFresh is set, and it clears the bit. Continuing the example, the audio
// thread gives slot 1, takes slot 0 and leaves shared_ at 1, then applies slot 0 to the processors
// at this chunk boundary.
void AParametricEQ::TakeSettings() {
    if ((shared_.load(std::memory_order_relaxed) & kFresh) == 0) return;
    audioIndex_ = shared_.exchange(audioIndex_, std::memory_order_acq_rel) & 3;
    const TDerivedSet& s = sets_[audioIndex_];
    Early.Apply(s.early);
    Reverb.Apply(s.reverb);
}

// Each meter keeps the larger of the new peak and the old level times decay plus 0.00001. A clip
// lamp latches at a level of 1.0 or more and stays lit until ClearInputClip or ClearOutputClip.
float AParametricEQ::UpdateMeters(const TStereoSample32& s, float decay, std::atomic<float>& levelL,
                                  std::atomic<float>& levelR, std::atomic<bool>& clipL,
                                  std::atomic<bool>& clipR) {
    float blockPeak = 0.0f;
    auto one = [decay, &blockPeak](const TSample32& ch, std::atomic<float>& level, std::atomic<bool>& clip) {
        const float peak = GetMaxAbs32(ch);
        // A NaN peak sticks: std::max returns its first argument when compared with NaN, so the
        // right channel cannot replace it.
        blockPeak = std::isnan(peak) ? peak : std::max(blockPeak, peak);
        const float v = std::max(peak, level.load(std::memory_order_relaxed) * decay + 0.00001f);
        level.store(v, std::memory_order_relaxed);
        if (!clip.load(std::memory_order_relaxed)) clip.store(v >= 1.0f, std::memory_order_relaxed);
    };
    one(s.left, levelL, clipL);
    one(s.right, levelR, clipR);
    return blockPeak;
}

// Levels restart from zero, but all four clip lamps are lit, so the reset stays visible until the
// user clears them.
void AParametricEQ::ClearBrokenState() {
    const std::int32_t sr = RoundHalfEven(audioSampleRate_.load(std::memory_order_relaxed));
    Reverb.StartUpInitialize(sr);
    Early.StartUpInitialize(sr);
    PreDelay.StartUpInitialize();
    Gate.gain = Gate.level = Gate.smoothed = 0.0f;
    for (auto* level : {&InLevelL, &InLevelR, &OutLevelL, &OutLevelR}) level->store(0.0f, std::memory_order_relaxed);
    for (auto* clip : {&InClipL, &InClipR, &OutClipL, &OutClipR}) clip->store(true, std::memory_order_relaxed);
}

void AParametricEQ::ProcessLocal(TStereoSample32& in, TStereoSample32& out) {
    const float* p = sets_[audioIndex_].params;
    const float sr = audioSampleRate_.load(std::memory_order_relaxed);
    const std::int32_t n = in.GetLength();
    // Meters decay to 0.4 of their level per second whatever the chunk size; 4096 frames at 44100
    // Hz give 0.4^0.093, about 0.918 per chunk.
    const float blockDecay = std::pow(0.4f, static_cast<float>(n) / sr);
    const float inPeak = UpdateMeters(in, blockDecay, InLevelL, InLevelR, InClipL, InClipR);

    // out starts as a copy of the dry input, which the pre-delay and the late reverb then process
    // in place.
    CopySampleStereo32(in, out);

    TStereoSample32 early = EarlyBuffer;
    early.SetLength(n);
    // A level of 0 or below switches a path off entirely, and its processors do not run for this
    // chunk.
    const bool earlyOn = p[kParamEarlyLevel] > 0.0f, lateOn = p[kParamLateLevel] > 0.0f;
    if (earlyOn) CopySampleStereo32(in, early);
    if (lateOn) {
        Reverb.diffusion = p[kParamDiffusion];
        // Width maps 0..1 to an offset of 0..100 samples. A pre-delay of 1 is a tenth of a second,
        // 4410 samples at 44100 Hz.
        Reverb.stereoOffset = RoundHalfEven(p[kParamStereoWidth] * 100.0);
        Reverb.inputMix = p[kParamInputMix];
        // A negative stored Pre Delay means none.
        PreDelay.delay = std::max(RoundHalfEven(p[kParamPreDelay] * static_cast<double>(sr) * 0.1), 0);
        PreDelay.ProcessStereo(out);
    }
    // The combined route needs the chunk to fit within kLateReverbPiece and both buffers to be
    // allocated; otherwise each path runs its own full process.
    if (earlyOn && lateOn && n <= kLateReverbPiece && early.left.data && out.left.data) {
        // The early EQs and the late input high-pass are independent: one pass runs them side
        // by side, then each path goes on as it would alone.
        Reverb.inputHighPass.CleanUp();
        ProcessCascadeAlongside(Early.eq1, Early.eq2, early, Reverb.inputHighPass, out);
        Early.ProcessTaps(early);
        Reverb.ProcessAfterHighPass(out);
    } else {
        if (earlyOn) Early.ProcessStereoWetOnly(early);
        if (lateOn) Reverb.ProcessWithWetOnly(out);
    }
    // With the late path off, out still holds the dry copy, and clearing it leaves only the mixes
    // below.
    if (!lateOn) out.Clear();

    if (p[kParamGate] > 0.0f) {
        Gate.attack = 0.05f;
        Gate.release = 0.5f;
        // Threshold in dB: a gate value of 1 gives -6 and 0.1 gives -60.
        Gate.threshold = (p[kParamGate] - 1.1f) * 60.0f;
        Gate.depth = 1.0f;
        Gate.Process(out);
    }

    // At 0.5 the image factor would be 1.0, so the call is skipped.
    if (p[kParamStereoImage] != 0.5f) ScaleStereoImage(out, 2.0f * p[kParamStereoImage]);
    // Mix gains grow with the cube of the value: 0.5 gives 0.25 and 1 gives 2.0.
    MixInStereo32(out, in, 2.0f * Cube(p[kParamWet]));
    // The early buffer holds this chunk only when the early path ran; a stale one is never mixed.
    if (p[kParamEarlyLevel] > 0.0f) MixInStereo32(out, early, 2.0f * Cube(p[kParamEarlyLevel]));

    const float outPeak = UpdateMeters(out, blockDecay, OutLevelL, OutLevelR, OutClipL, OutClipR);
    // A block of NaN, infinity or absurd level would stay in the rings and recursions for good
    // (or ring for minutes): the state is emptied and the next block starts afresh.
    if (!(inPeak <= kSaneLevel && outPeak <= kSaneLevel)) {
        // Finite but excessive output is kept for this chunk; only NaN or infinite output is
        // silenced.
        if (!std::isfinite(outPeak)) out.Clear();
        ClearBrokenState();
    }

    // The scope keeps kGonioFrames positions out of a cycle of kGonioCycle frames. Frames landing
    // at positions 0 to 511 are stored, and the rest only advance GonioIndex.
    if (GonioBuffer.left.data && GonioBuffer.right.data && out.left.data && out.right.data) {
        std::int32_t g = GonioIndex;
        // The counter moves only for a chunk that stores frames, so that the scope repaints
        // only when its picture can change (three chunks in four store none).
        const std::int32_t first = (g + 1) & (kGonioCycle - 1);
        // With GonioIndex at 1000 and a 512-frame chunk, first is 1001 and the chunk ends at 1512
        // inside the unstored range, so only the index moves. At 1800 the chunk wraps past 2047
        // and its last frames are stored.
        if (first < kGonioFrames || first + n > kGonioCycle) {
            // The writer object spans all the stores, so GonioSequence marks the whole chunk as
            // one write.
            TGonioWrite write(GonioSequence);
            for (std::int32_t i = 0; i < n; ++i) {
                g = (g + 1) & (kGonioCycle - 1);
                if (g < kGonioFrames) {
                    TGonioWrite::Store(GonioBuffer.left.data[g], out.left.data[i]);
                    TGonioWrite::Store(GonioBuffer.right.data[g], out.right.data[i]);
                }
            }
        } else {
            g = (g + n) & (kGonioCycle - 1);
        }
        GonioIndex = g;
    }
}

// process uses this to add to the host output and processReplacing uses it to overwrite it. A
// missing left input, a missing output, or a frame count of 0 or less returns with the output
// untouched.
template <bool kAccumulate> void AParametricEQ::Run(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (!inputs || !outputs || !inputs[0] || !outputs[0] || !outputs[1] || sampleFrames <= 0) return;
    float* inL = inputs[0];
    // If the right input is missing, or the host reports pin 1 unconnected while pin 0 is
    // connected, both channels read the left input.
    float* inR = inputs[1] ? inputs[1] : inputs[0];
    if (audioMaster && audioMaster(&cEffect, kAudioMasterPinConnected, 1, 0, nullptr, 0.0f) != 0 &&
        audioMaster(&cEffect, kAudioMasterPinConnected, 0, 0, nullptr, 0.0f) == 0)
        inR = inL;
    const std::int32_t sr = RoundHalfEven(audioSampleRate_.load(std::memory_order_relaxed));
    TStereoSample32 input{{sampleFrames, inL, sr}, {sampleFrames, inR, 0}};
    TStereoSample32 output{{sampleFrames, outputs[0], sr}, {sampleFrames, outputs[1], 0}};

    // Bypass skips chunking, settings and meters and copies or adds the input straight to the
    // output.
    if (Bypassed.load(std::memory_order_relaxed)) {
        if (kAccumulate)
            MixInStereo32(output, input, 1.0f);
        else
            CopySampleStereo32(input, output);
        return;
    }

    TStereoSample32 inView, outView;
    // 10000 host frames run as chunks of 4096, 4096 and 1808, and each chunk takes the newest
    // settings first.
    for (std::int32_t start = 0; start < sampleFrames;) {
        const std::int32_t n = std::min(sampleFrames - start, kChunkFrames);
        TakeSettings();
        ExtractChunkFrom(inView, input, start, start + n);
        // The chunk is built in WorkBuffer and only then copied or added to the host output. This
        // lets the accumulate variant add, and the input is fully read before any output frame of
        // the chunk is written.
        TStereoSample32 work = WorkBuffer;
        work.SetLength(n);
        work.left.sampleRate = sr;
        ProcessLocal(inView, work);
        ExtractChunkFrom(outView, output, start, start + n);
        if (kAccumulate)
            MixInStereo32(outView, work, 1.0f);
        else
            CopySampleStereo32(work, outView);
        start += n;
    }
    if (editor) editor->postUpdate();
}

void AParametricEQ::process(float** inputs, float** outputs, VstInt32 sampleFrames) {
    Run<true>(inputs, outputs, sampleFrames);
}

void AParametricEQ::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    Run<false>(inputs, outputs, sampleFrames);
}

// Returns null when there is no host callback or the host answers version 0. Any exception from
// construction is caught so it never reaches the host.
AEffect* CreateEffect(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        return (new AParametricEQ(audioMaster))->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

} // namespace kessa

// The processors written frame by frame, the way their behaviour is defined. Slow and plain:
// the scheduled, vectorised routines in processors.cpp must agree with these bit for bit.
#include "processors_reference.h"

#include <cstdint>

namespace kessa {

namespace {

// The late reverb's comb section: each line's wall EQ runs on its 64-frame window when
// w mod 64 = (i mod 4)*16.
void LiteralCombs(TReverbProcessor& p, TStereoSample32& buf) {
    // Each pass of this loop handles one frame at write index w: first any wall-EQ window that is
    // due, then all eleven combs, whose delayed outputs are summed into the frame.
    for (std::int32_t n = 0; n < buf.GetLength(); ++n) {
        float sumL = 0, sumR = 0;
        const float xL = buf.left.data[n], xR = buf.right.data[n];
        const std::int32_t w = p.writeIndex;
        for (int i = 0; i < kCombs; ++i) {
            if (w % 64 == (i % 4) * 16) {
                // Since w - (i mod 4)*16 is a multiple of 64, start is too: the window is the
                // aligned 64 frames that ended (i mod 4)*16 frames ago, all already written. With
                // w = 16 and i mod 4 = 1, start = -64 & 8191 = 8128, the ring's last 64 frames;
                // because 8192 is a multiple of 64, no window wraps.
                const std::int32_t start = (w - 64 - (i % 4) * 16) & (kLineRing - 1);
                TStereoSample32 view;
                // The view points into the line itself, so the filter rewrites the stored samples
                // in place.
                ExtractChunkFrom(view, p.lines[i], start, start + 64);
                for (TIIRStereoFilter* f : {&p.lineA[i], &p.lineB[i]}) {
                    // A filter whose left gain is not below -0.01 is skipped for this window, but
                    // both filters still get CleanUp below.
                    if (f->left.gain < -0.01f) {
                        f->left.buffer = view.left;
                        f->right.buffer = view.right;
                        IIRProcessBufStereoFPU(*f);
                    }
                }
                p.lineA[i].CleanUp();
                p.lineB[i].CleanUp();
            }
            const std::int32_t len = p.lengths[kAllPasses + i];
            float* L = p.lines[i].left.data;
            float* R = p.lines[i].right.data;
            // The delayed sample is read before the write at w. The right channel reads
            // stereoOffset frames further back, and the value written is the flushed output times
            // the comb gain plus the input.
            const float yL = L[(w - len) & (kLineRing - 1)];
            sumL += yL;
            L[w & (kLineRing - 1)] = FlushTiny(yL * p.combGain[i] + xL);
            const float yR = R[(w - len - p.stereoOffset) & (kLineRing - 1)];
            sumR += yR;
            R[w & (kLineRing - 1)] = FlushTiny(yR * p.combGain[i] + xR);
        }
        buf.left.data[n] = sumL;
        buf.right.data[n] = sumR;
        // 2^18 is a multiple of 64 and of both ring sizes, so the schedule and the masked
        // positions carry on unchanged across the wrap.
        p.writeIndex = (w + 1) % kIndexWrap;
    }
}

} // namespace

void LiteralReverb(TReverbProcessor& p, TStereoSample32& buf) {
    p.inputHighPass.CleanUp();
    p.inputHighPass.Process(buf);
    if (p.diffusion > 0) {
        for (int k = 0; k < kAllPasses; ++k) {
            // Every diffuser gets its all-pass length on both sides and gain 0.65 × diffusion; a
            // diffusion of 0 or below skips the diffusers entirely.
            p.diffusers[k].delayLeft = p.diffusers[k].delayRight = p.lengths[k];
            p.diffusers[k].gain = static_cast<float>(0.65 * p.diffusion);
            p.diffusers[k].ProcessStereo(buf);
        }
    }
    // Maps inputMix 0..1 onto image width -1..1: 0.5 makes the input mono, 1 keeps it and 0 swaps
    // the sides.
    ScaleStereoImage(buf, 2 * p.inputMix - 1);
    p.lateEQ1.Process(buf);
    p.lateEQ2.Process(buf);
    p.lateEQ1.CleanUp();
    p.lateEQ2.CleanUp();
    LiteralCombs(p, buf);
    AmplifyVolumeStereo32(buf, p.lateGain);
}

void LiteralEarly(TEarlyReflectionsProcessor& p, TStereoSample32& buf) {
    p.eq1.Process(buf);
    p.eq2.Process(buf);
    const std::int32_t mask = kEarlyRing - 1;
    // The whole block is equalised first; each frame is then written to the ring before its taps
    // are read, so a tap delay of 0 reads the current frame.
    for (std::int32_t n = 0; n < buf.GetLength(); ++n) {
        const std::int32_t w = p.writeIndex;
        p.ring.left.data[w & mask] = buf.left.data[n];
        p.ring.right.data[w & mask] = buf.right.data[n];
        float accL = 0, accR = 0;
        for (int k = 0; k < kTaps; ++k) {
            const std::int32_t r = (w - p.tapDelays[k]) & mask;
            // Even taps read the same side; odd taps read the opposite channel, each with its own
            // left and right gain.
            if (k % 2 == 0) {
                accL += p.ring.left.data[r] * p.tapLeft[k];
                accR += p.ring.right.data[r] * p.tapRight[k];
            } else {
                accL += p.ring.right.data[r] * p.tapLeft[k];
                accR += p.ring.left.data[r] * p.tapRight[k];
            }
        }
        buf.left.data[n] = accL;
        buf.right.data[n] = accR;
        p.writeIndex = (w + 1) % kIndexWrap;
    }
    p.eq1.CleanUp();
    p.eq2.CleanUp();
}

} // namespace kessa

// The built-in programs and the parameter numbering shared by the effect and its editor.
#pragma once

namespace kessa {

constexpr int kNumPrograms = 48;
constexpr int kNumParams = 27;
constexpr int kProgramNameSize = 32; // 31 characters and the terminator

// Parameter numbers.
enum Param : int {
    kParamBypass = 2,
    kParamEarlySize = 3,
    kParamReverbTime = 4,
    kParamRoomSize = 5,
    kParamStereoWidth = 6,
    kParamWet = 7,
    kParamInputMix = 8,
    kParamLateLevel = 9,
    kParamEarlyLevel = 10,
    kParamDiffusion = 11,
    kParamPreDelay = 12,
    kParamGate = 13,
    kParamStereoImage = 14,
    kParamEarlyEQFreq1 = 15,
    kParamEarlyEQGain1 = 16,
    kParamEarlyEQFreq2 = 17,
    kParamEarlyEQGain2 = 18,
    kParamLateEQFreq1 = 19,
    kParamLateEQGain1 = 20,
    kParamLateEQFreq2 = 21,
    kParamLateEQGain2 = 22,
    kParamWallEQFreq1 = 23,
    kParamWallEQGain1 = 24,
    kParamWallEQFreq2 = 25,
    kParamWallEQGain2 = 26,
};

struct TReverbProgram {
    char name[kProgramNameSize];
    float params[kNumParams];
};
static_assert(sizeof(TReverbProgram) == 140);

extern const TReverbProgram kBuiltInPrograms[kNumPrograms];
// Names answered to the host; parameters 0 and 1 have none.
extern const char* const kParameterNames[kNumParams];

} // namespace kessa

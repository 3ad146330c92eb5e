/*
 * Maps a program's five stored floats to parameter indices, keeps names within the fixed field,
 * and fills a bank from a table of presets given in physical units. fillPresetBank converts each
 * preset through normalisedValue at the given rate, writes the results through value() and then
 * sets the name.
 */
#include "TeomaProgram.h"

#include "teoma_parameters.h"

#include <cstring>

using namespace teoma;

// Any index that matches none of the first four cases, out-of-range ones included, returns level.
float& TeomaProgram::value(int index) {
    switch (index) {
    case kMix:
        return mix;
    case kPredelay:
        return predelay;
    case kDecay:
        return decay;
    case kLpCut:
        return lpCut;
    default:
        return level;
    }
}

void TeomaProgram::setName(const char* text) {
    // strnlen reads at most kNameSize bytes, so a length equal to kNameSize means the text cannot
    // fit together with its terminator.
    std::size_t length = strnlen(text, kNameSize);
    if (length == kNameSize) {
        // Example: if a two-byte character fills bytes 22 and 23, text[23] is a continuation byte,
        // so length drops to 22 and 22 bytes are copied.
        length = kNameSize - 1;
        // Back off over UTF-8 continuation bytes so no character is cut in half.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(name, text, length);
    name[length] = 0;
}

namespace {
struct Preset {
    const char* name;
    double mix, predelayMs, decayMs, lpCutHz, levelDb;
};

// One entry per program in bank order, with predelay in ms, decay in ms, cut-off in Hz and level
// in dB.
const Preset kPresets[kNumPrograms] = {
    {"00 - Default", 0.5, 33, 1200, 10000, 0},
    {"01 - Small room bright", 0.5, 0, 400, 16000, 0},
    {"02 - Small room dark", 0.5, 0, 450, 2500, 0},
    {"03 - Small room slapbk", 0.5, 86, 650, 6500, 0},
    {"04 - Medium room bright", 0.5, 30, 1100, 16000, 0},
    {"05 - Medium room dark", 0.5, 30, 1400, 2200, 0},
    {"06 - Medium room warm", 0.5, 30, 1150, 7000, 0},
    {"07 - Medium room slapbk", 0.5, 150, 1350, 8500, 0},
    {"08 - Medium room fat", 0.5, 0, 1450, 13500, 0},
    {"09 - Large room bright", 0.5, 60, 2200, 16000, 0},
    {"10 - Large room dark", 0.5, 88, 2650, 2500, 0},
    {"11 - Hall", 0.5, 60, 2000, 6000, 0},
    {"12 - Long tail", 0.5, 0, 4500, 6500, 0},
    {"13 - Huge bright space", 0.5, 150, 8000, 16000, 0},
    {"14 - Mirror", 0.5, 250, 300, 6500, 0},
    {"15 - Echoverb", 0.5, 250, 2400, 1400, 0},
    {"16 - Ambience", 0.5, 26, 840, 8815, 0},
    {"17 - Live house", 0.5, 26, 1802, 12470, 0},
    {"18 - Chapel", 0.5, 60, 3067, 1625, 0},
    {"19 - Distance", 0.6, 26.4, 2000, 4392, 0},
    {"20 - Whitechapel", 0.6, 26.4, 500, 4500, 0},
    {"21 - Thunder", 0.6, 70, 8000, 500, 0},
    {"22 - Stepney on Sat.", 0.6, 181.5, 1600, 4184, 0},
    {"23 - C.S.I.", 0.6, 26.4, 1600, 3494, 0},
};
} // namespace

void fillPresetBank(TeomaProgram* bank, double sampleRate) {
    for (int i = 0; i < kNumPrograms; ++i) {
        const Preset& p = kPresets[i];
        TeomaProgram& program = bank[i];
        // Listed in parameter index order, so physical[index] pairs with value(index).
        const double physical[kNumParameters] = {p.mix, p.predelayMs, p.decayMs, p.lpCutHz, p.levelDb};
        for (int index = 0; index < kNumParameters; ++index)
            program.value(index) = static_cast<float>(normalisedValue(index, physical[index], sampleRate));
        program.setName(p.name);
    }
}

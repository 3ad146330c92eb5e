// One built-in program: the five normalised values in their stored order and a name.
#pragma once

#include <cstddef>

struct TeomaProgram {
    static constexpr std::size_t kNameSize = 24; // terminator included

    float level = 0.0f;
    float predelay = 0.0f;
    float lpCut = 0.0f;
    float mix = 0.0f;
    float decay = 0.0f;
    char name[kNameSize] = "Init";

    // Stored value of a parameter by its index (Mix, Predelay, Decay, LP cut, Level).
    float& value(int index);
    float value(int index) const { return const_cast<TeomaProgram*>(this)->value(index); }

    // Copies text, cut at a character boundary to fit the field, always terminated.
    void setName(const char* text);
};

static_assert(sizeof(TeomaProgram) == 44);

// Fills a bank of teoma::kNumPrograms records with the built-in presets, their physical
// values stored as normalised at the given sample rate.
void fillPresetBank(TeomaProgram* bank, double sampleRate);

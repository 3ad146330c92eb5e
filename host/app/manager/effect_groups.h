// The groups of the plug-in tree: what an effect does, taken from what the plug-in says of
// itself (an LV2 plug-in's classes, a VST 2 plug-in's category), in the order the tree shows them.
#pragma once

#include <string>
#include <vector>

namespace effectgroups {

enum class Group {
    kTavi,       // Tavi's own Kessa and Varnel
    kReverb,
    kDelay,
    kPitch,
    kDynamics,   // compressors, limiters, gates, expanders
    kEqFilter,
    kDistortion,
    kModulation, // chorus, flanger, phaser
    kSpatial,
    kOther,      // effects that say nothing more of themselves
    kNoEffect,   // analysers, generators and instruments: after the effects
    kRefused,    // listed for the reason only, crossed out
};

// The group's title in the tree.
const char* Title(Group group);

// effGetPlugCategory's answer and the number of audio inputs.
Group OfVst(int category, int inputs);

// The classes the plug-in declares (lv2core URIs) and, taken only when none of those says more,
// their parents.
Group OfLv2(const std::vector<std::string>& classes, const std::vector<std::string>& parentClasses);

} // namespace effectgroups

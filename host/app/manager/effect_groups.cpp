/*
 * Maps what a plug-in says of itself to a group of the plug-in tree and gives each group its
 * title. An LV2 class URI counts only when it lies in the lv2core namespace, and then it is looked
 * up by its local name in a fixed table. A plug-in with several known classes takes the earliest
 * of their groups in the enum's order, and parent classes are consulted only when none of its own
 * classes is known. A VST 2 plug-in is grouped by its category, but one without audio inputs goes
 * to kNoEffect first.
 */
#include "effect_groups.h"

#include "aeffect.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace effectgroups {
namespace {

constexpr std::string_view kCore = "http://lv2plug.in/ns/lv2core#";

// Yields nothing for a URI outside lv2core or a name missing from the table;
// "…lv2core#ChorusPlugin" strips to "ChorusPlugin" and gives kModulation.
std::optional<Group> OfClass(const std::string& uri) {
    if (uri.compare(0, kCore.size(), kCore) != 0) return std::nullopt;
    const std::string_view name = std::string_view(uri).substr(kCore.size());
    static constexpr struct {
        std::string_view name;
        Group group;
    } kClasses[] = {
        {"ReverbPlugin", Group::kReverb},         {"DelayPlugin", Group::kDelay},
        {"PitchPlugin", Group::kPitch},           {"DynamicsPlugin", Group::kDynamics},
        {"CompressorPlugin", Group::kDynamics},   {"LimiterPlugin", Group::kDynamics},
        {"GatePlugin", Group::kDynamics},         {"ExpanderPlugin", Group::kDynamics},
        {"EnvelopePlugin", Group::kDynamics},     {"EQPlugin", Group::kEqFilter},
        {"ParaEQPlugin", Group::kEqFilter},       {"MultiEQPlugin", Group::kEqFilter},
        {"FilterPlugin", Group::kEqFilter},       {"AllpassPlugin", Group::kEqFilter},
        {"BandpassPlugin", Group::kEqFilter},     {"CombPlugin", Group::kEqFilter},
        {"HighpassPlugin", Group::kEqFilter},     {"LowpassPlugin", Group::kEqFilter},
        {"DistortionPlugin", Group::kDistortion}, {"WaveshaperPlugin", Group::kDistortion},
        {"ModulatorPlugin", Group::kModulation},  {"ChorusPlugin", Group::kModulation},
        {"FlangerPlugin", Group::kModulation},    {"PhaserPlugin", Group::kModulation},
        {"SpatialPlugin", Group::kSpatial},       {"AnalyserPlugin", Group::kNoEffect},
        {"GeneratorPlugin", Group::kNoEffect},    {"InstrumentPlugin", Group::kNoEffect},
        {"OscillatorPlugin", Group::kNoEffect},   {"ConstantPlugin", Group::kNoEffect},
    };
    for (const auto& known : kClasses)
        if (known.name == name) return known.group;
    return std::nullopt;
}

// A plug-in of several classes goes to the first group of them in the tree's order.
std::optional<Group> Best(const std::vector<std::string>& classes) {
    std::optional<Group> best;
    // Compares by declared enum order, so classes ReverbPlugin and DelayPlugin together give
    // kReverb, which is declared before kDelay.
    for (const std::string& uri : classes)
        if (const auto group = OfClass(uri); group && (!best || *group < *best)) best = group;
    return best;
}

} // namespace

const char* Title(Group group) {
    switch (group) {
    case Group::kTavi: return "Tavi 音效";
    case Group::kReverb: return "混响";
    case Group::kDelay: return "延迟与回声";
    case Group::kPitch: return "变调";
    case Group::kDynamics: return "动态（压缩、限幅、噪声门）";
    case Group::kEqFilter: return "均衡与滤波";
    case Group::kDistortion: return "失真";
    case Group::kModulation: return "调制（合唱、镶边、移相）";
    case Group::kSpatial: return "空间与声像";
    case Group::kOther: return "其他";
    case Group::kNoEffect: return "分析与发声";
    case Group::kRefused: return "无法使用";
    }
    // Reached only for a value outside the enumerators; it shares kOther's title.
    return "其他";
}

Group OfVst(int category, int inputs) {
    // No input, whether zero or negative, means kNoEffect before the category is looked at.
    if (inputs <= 0) return Group::kNoEffect;
    switch (category) {
    case kPlugCategRoomFx: return Group::kReverb;
    case kPlugCategSpacializer:
    case kPlugCategSurroundFx: return Group::kSpatial;
    case kPlugCategAnalysis:
    case kPlugCategSynth:
    case kPlugCategGenerator: return Group::kNoEffect;
    // Every other category, unknown values included, lands in kOther.
    default: return Group::kOther;
    }
}

Group OfLv2(const std::vector<std::string>& classes, const std::vector<std::string>& parentClasses) {
    // An unlisted own class with parent FilterPlugin gives kEqFilter; with no match in either list
    // the result is kOther.
    if (const auto group = Best(classes)) return *group;
    return Best(parentClasses).value_or(Group::kOther);
}

} // namespace effectgroups

/*
 * Reads an LV2 plug-in's ports through lilv and decides whether and how this host can connect
 * them. MainPorts picks the audio ports of one direction that carry the signal and orders them
 * left, right, then the rest. Read takes at most two of those per direction as the main audio,
 * gives every port a buffer sized for its kind, and sets control inputs to their defaults. Refusal
 * runs its checks in a fixed order and returns the first reason found. Describe turns one control
 * input's range, properties, unit and scale points into an EffectParameterInfo, querying
 * lv2world's shared world.
 */
#include "lv2_ports.h"

#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace lv2ports {

namespace {

using lv2world::Node;

constexpr const char* kIsSideChain = LV2_CORE_PREFIX "isSideChain";

bool Is(const LilvPlugin* plugin, const LilvPort* port, const char* cls) {
    return lilv_port_is_a(plugin, port, Node(cls));
}

bool Has(const LilvPlugin* plugin, const LilvPort* port, const char* property) {
    return lilv_port_has_property(plugin, port, Node(property));
}

// Absent or non-numeric values give the fallback; for example, a range with no maximum yields 1.0.
float FloatOf(const LilvNode* node, float fallback) {
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : fallback;
}

// Two absent nodes do not count as the same, so a port with no group never matches a missing main
// group.
bool SameNode(const LilvNode* a, const LilvNode* b) {
    return a && b && lilv_node_equals(a, b);
}

// A side-chain is a port marked so or a member of a group that is the side-chain of another;
// connectionOptional only says the port may be left unconnected.
bool IsSideChain(const LilvPlugin* plugin, const LilvPort* port, const LilvNode* group) {
    if (Has(plugin, port, kIsSideChain)) return true;
    // Any sideChainOf statement about the group counts, whatever main group it names.
    return group && lilv_world_ask(lv2world::World(), group, Node(LV2_PORT_GROUPS__sideChainOf), nullptr);
}

// Where a port goes among the main ones: one designated left first, right next, any other after
// them in index order (a group need not list its channels in port order).
int ChannelRank(const LilvPlugin* plugin, int index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, static_cast<std::uint32_t>(index));
    LilvNode* designation = lilv_port_get(plugin, port, Node(LV2_CORE__designation));
    const int rank = SameNode(designation, Node(LV2_PORT_GROUPS__left))    ? 0
                     : SameNode(designation, Node(LV2_PORT_GROUPS__right)) ? 1
                                                                           : 2;
    lilv_node_free(designation);
    return rank;
}

// The audio ports of one direction that carry the signal: those of the plug-in's main group,
// or without one every port that is not a side-chain; left, right, then the rest.
std::vector<int> MainPorts(const LilvPlugin* plugin, bool input) {
    // Only the first main group the plug-in names is used.
    LilvNodes* mains =
        lilv_plugin_get_value(plugin, Node(input ? LV2_PORT_GROUPS__mainInput : LV2_PORT_GROUPS__mainOutput));
    const LilvNode* mainGroup = mains && lilv_nodes_size(mains) > 0 ? lilv_nodes_get_first(mains) : nullptr;
    std::vector<int> inGroup, plain;
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!Is(plugin, port, LV2_CORE__AudioPort) || Is(plugin, port, LV2_CORE__InputPort) != input) continue;
        LilvNode* group = lilv_port_get(plugin, port, Node(LV2_PORT_GROUPS__group));
        // Each port may land in both lists; the group list wins whenever it has any member, and
        // side-chains are left out only of the plain list.
        if (SameNode(group, mainGroup)) inGroup.push_back(static_cast<int>(i));
        if (!IsSideChain(plugin, port, group)) plain.push_back(static_cast<int>(i));
        lilv_node_free(group);
    }
    lilv_nodes_free(mains);
    std::vector<int> ports = inGroup.empty() ? plain : inGroup;
    // Ports arrive in index order and the sort is stable: ports 2 (no designation), 4 (right) and
    // 6 (left) come out as 6, 4, 2. ChannelRank queries lilv anew on every comparison.
    std::stable_sort(ports.begin(), ports.end(),
                     [&](int a, int b) { return ChannelRank(plugin, a) < ChannelRank(plugin, b); });
    return ports;
}

} // namespace

Ports Read(const LilvPlugin* plugin, int runFrames, std::uint32_t atomCapacity) {
    const auto frames = static_cast<std::size_t>(runFrames);
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    Ports ports;
    std::vector<int> mainIn = MainPorts(plugin, true), mainOut = MainPorts(plugin, false);
    // Cut after ordering, so a plug-in with six main inputs is fed through its left and right (or
    // first two) only.
    if (mainIn.size() > 2) mainIn.resize(2);
    if (mainOut.size() > 2) mainOut.resize(2);
    ports.audioIn = mainIn;
    ports.audioOut = mainOut;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
        auto port = std::make_unique<Port>();
        port->symbol = lv2world::Text(lilv_port_get_symbol(plugin, lp));
        const bool input = Is(plugin, lp, LV2_CORE__InputPort);
        if (Is(plugin, lp, LV2_CORE__AudioPort)) {
            // Every audio input but the main left and right hears silence: side-chains too, as
            // no LV2 term asks a host to feed one the main signal.
            port->kind = !input ? PortKind::AudioOut
                         : std::find(mainIn.begin(), mainIn.end(), static_cast<int>(i)) != mainIn.end()
                             ? PortKind::AudioIn
                             : PortKind::SideIn;
            port->buffer.assign(frames, 0.0f);
        } else if (Is(plugin, lp, LV2_CORE__ControlPort)) {
            port->kind = input ? PortKind::ControlIn : PortKind::ControlOut;
            port->buffer.assign(1, 0.0f);
            if (input) {
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(plugin, lp, &def, &min, &max);
                // Missing bounds become 0 and 1 and a missing default becomes the lower bound; min
                // 0, max 1 and default 5 give 1. The value is clamped only when both bounds exist
                // and min does not exceed max.
                float lo = FloatOf(min, 0.0f), hi = FloatOf(max, 1.0f);
                float value = FloatOf(def, lo);
                if (min && max && lo <= hi) value = std::clamp(value, lo, hi);
                // A NaN or infinite value from the description becomes 0.
                if (!std::isfinite(value)) value = 0.0f;
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
                port->buffer[0] = value;
                // The buffer, the shared value and the default all start equal.
                port->shared = value;
                port->defaultValue = value;
                // params holds the port indices of control inputs, in port order.
                ports.params.push_back(static_cast<int>(i));
            }
        } else if (Is(plugin, lp, LV2_ATOM__AtomPort)) {
            port->kind = input ? PortKind::AtomIn : PortKind::AtomOut;
            // Atom ports get atomCapacity zeroed bytes instead of floats.
            port->atoms.assign(atomCapacity, 0);
        } else if (Is(plugin, lp, LV2_CORE__CVPort)) {
            port->kind = input ? PortKind::CvIn : PortKind::CvOut;
            port->buffer.assign(frames, 0.0f);
        }
        // A port of any other kind stays Unused with no buffer but keeps its slot, so all stays
        // indexed by port index.
        ports.all.push_back(std::move(port));
    }
    // Left at -1 when the plug-in reports no latency port.
    if (lilv_plugin_has_latency(plugin)) ports.latency = static_cast<int>(lilv_plugin_get_latency_port_index(plugin));
    return ports;
}

std::string Refusal(const LilvPlugin* plugin, const std::vector<std::string>& supported) {
    // The checks run in this order and the first one that fails is the answer, so a plug-in
    // lacking its library is reported that way even if it also needs features.
    if (!plugin) return "no such plug-in";
    // A bundle whose binary is gone would be listed as usable and fail only when chosen.
    if (const LilvNode* library = lilv_plugin_get_library_uri(plugin)) {
        // The library URI is turned into a file path; when lilv cannot parse it as a file URI, the
        // URI text itself is checked.
        char* path = lilv_file_uri_parse(lilv_node_as_uri(library), nullptr);
        const std::string file = path ? path : lv2world::Text(library);
        lilv_free(path);
        if (access(file.c_str(), R_OK) != 0) return "its library " + file + " is missing";
    }
    std::string missing;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const std::string uri = lv2world::Text(lilv_nodes_get(required, i));
        // Every missing feature is gathered into one comma-separated message rather than only the
        // first.
        if (std::find(supported.begin(), supported.end(), uri) == supported.end())
            missing += (missing.empty() ? "" : ", ") + uri;
    }
    lilv_nodes_free(required);
    if (!missing.empty()) return "needs LV2 features this host does not offer: " + missing;

    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // A port of an unknown kind is accepted when it is marked connectionOptional, since the
        // host may leave it unconnected; Read then keeps it Unused.
        const bool optional = Has(plugin, port, LV2_CORE__connectionOptional);
        if (!Is(plugin, port, LV2_CORE__AudioPort) && !Is(plugin, port, LV2_CORE__ControlPort) && !Is(plugin, port, LV2_ATOM__AtomPort) &&
                   !Is(plugin, port, LV2_CORE__CVPort) && !optional) {
            return "has a port of a kind this host does not know: " +
                   lv2world::Text(lilv_port_get_symbol(plugin, port));
        }
    }
    // Uses the same selection as Read, so a plug-in that passes here has at least one main input
    // and one main output there.
    if (MainPorts(plugin, true).empty()) return "has no audio input (not an effect)";
    if (MainPorts(plugin, false).empty()) return "has no audio output";
    return {};
}

EffectParameterInfo Describe(const LilvPlugin* plugin, int portIndex, double sampleRate) {
    EffectParameterInfo info;
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, static_cast<std::uint32_t>(portIndex));
    LilvNode* name = lilv_port_get_name(plugin, port);
    info.name = lv2world::Text(name);
    lilv_node_free(name);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    // Ports marked sampleRate give their bounds as fractions of the rate: a maximum of 0.5 at
    // 48000 Hz is shown as 24000.
    const float scale = Has(plugin, port, LV2_CORE__sampleRate) ? static_cast<float>(sampleRate) : 1.0f;
    info.minimum = FloatOf(min, 0.0f) * scale;
    info.maximum = FloatOf(max, 1.0f) * scale;
    // A missing default falls back to the unscaled minimum before scaling, so it equals
    // info.minimum; with a minimum of 0.01 at 48000 Hz, both are 480.
    info.defaultValue = FloatOf(def, info.minimum / scale) * scale;
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    info.integer = Has(plugin, port, LV2_CORE__integer);
    info.toggle = Has(plugin, port, LV2_CORE__toggled);
    info.logarithmic = Has(plugin, port, LV2_PORT_PROPS__logarithmic);
    LilvNodes* units = lilv_port_get_value(plugin, port, Node(LV2_UNITS__unit));
    if (units && lilv_nodes_size(units) > 0) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        // Only the first unit counts, and its display symbol is looked up in the world rather than
        // on the port.
        LilvNode* symbol = lilv_world_get(lv2world::World(), unit, Node(LV2_UNITS__symbol), nullptr);
        info.unit = lv2world::Text(symbol);
        lilv_node_free(symbol);
    }
    lilv_nodes_free(units);
    // Scale points are read only for enumeration ports and sorted by value, so the choices come
    // out in ascending order whatever order the description gave.
    if (Has(plugin, port, LV2_CORE__enumeration)) {
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        LILV_FOREACH (scale_points, i, points) {
            const LilvScalePoint* p = lilv_scale_points_get(points, i);
            info.points.push_back({FloatOf(lilv_scale_point_get_value(p), 0.0f),
                                   lv2world::Text(lilv_scale_point_get_label(p))});
        }
        lilv_scale_points_free(points);
        std::sort(info.points.begin(), info.points.end(),
                  [](const EffectScalePoint& a, const EffectScalePoint& b) { return a.value < b.value; });
    }
    return info;
}

} // namespace lv2ports

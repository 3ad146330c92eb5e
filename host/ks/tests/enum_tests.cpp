// Device enumeration by category and alias.
#include "ks_test_util.h"

namespace {
// Category pairs passed to EnumFilters: the first entry is the audio category and the second picks
// the direction.
const GUID kRender[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID kCapture[2] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};

// Collects friendly names in list order, so comparisons check both which devices were kept and
// their order.
std::vector<std::string> Names(const CKsEnumFilters& e) {
    std::vector<std::string> out;
    for (auto* n = e.m_listFilters.GetHead(); n; n = n->pNext) out.push_back(n->pObject->m_szFriendlyName);
    return out;
}
} // namespace

// Only the two render devices are listed, in configuration order, with the capture device skipped.
// With type 1 each comes back as an open render filter whose pins are already enumerated.
TEST(EnumFilters, ListsDevicesOfOneDirectionInRegistryOrder) {
    UseSimulated("render name=A sink=null\ncapture name=Mic source=silence\nrender name=B sink=null\n");
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kRender, 1), S_OK);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"Simulated A", "Simulated B"}));
    for (auto* n = e.m_listFilters.GetHead(); n; n = n->pNext) {
        EXPECT_NE(dynamic_cast<CKsAudRenFilter*>(n->pObject), nullptr);
        EXPECT_EQ(n->pObject->m_eFilterType, 1u);
        EXPECT_TRUE(CKsIrpTarget::IsValidHandle(n->pObject->GetHandle()));
        EXPECT_EQ(n->pObject->m_listRenderSinkPins.GetCount(), 1u);
    }
    // Twice on one enumerator: only the second result remains.
    ASSERT_EQ(e.EnumFilters(kCapture, 2), S_OK);
    // The second call replaces the list rather than appending to it, and type 2 produces capture
    // filters.
    EXPECT_EQ(Names(e), (std::vector<std::string>{"Simulated Mic"}));
    EXPECT_NE(dynamic_cast<CKsAudCapFilter*>(e.m_listFilters.GetHead()->pObject), nullptr);

    // Type 0 yields plain CKsFilter objects with filter type 0.
    ASSERT_EQ(e.EnumFilters(kCapture, 0), S_OK);
    CKsFilter* plain = e.m_listFilters.GetHead()->pObject;
    EXPECT_EQ(dynamic_cast<CKsAudFilter*>(plain), nullptr);
    EXPECT_EQ(plain->m_eFilterType, 0u);
}

// A device without an alias, or with its alias disabled, is left out, and each case leaves its own
// level-5 trace.
TEST(EnumFilters, DevicesWithoutAnEnabledAliasAreLeftOut) {
    UseSimulated(
        "render name=Gone sink=null faults=noalias\nrender name=Removed sink=null faults=aliasremoved\n"
        "render name=Kept sink=null\n");
    TraceCapture trace(5);
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kRender, 1), S_OK);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"Simulated Kept"}));
    EXPECT_TRUE(trace.Has("Failed to get requested DeviceInterfaceAlias", 5));
    EXPECT_TRUE(trace.Has("DeviceInterfaceAlias disabled.", 5));
}

// A device whose registry key is missing keeps whatever name was read last, so the result depends
// on walk order. A device with an empty name is still listed.
TEST(EnumFilters, MissingRegistryKeyInheritsThePreviousName) {
    UseSimulated("render name=First sink=null faults=nokey\ncapture name=Mic source=silence\n"
                 "render name=Third sink=null faults=nokey\n");
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kRender, 1), S_OK);
    // The first has nothing to inherit; the third inherits from the capture
    // interface walked (and skipped) before it.
    EXPECT_EQ(Names(e), (std::vector<std::string>{"", "Simulated Mic"}));
}

// A null first category, or a null category array, fails with E_FAIL before any device is walked.
// No no-devices trace appears and the list stays empty.
TEST(EnumFilters, ZeroFirstCategoryGivesEmptyListWithoutRegistryWalk) {
    UseSimulated("render name=A sink=null\n");
    const GUID none[2] = {GUID{}, KSCATEGORY_RENDER};
    TraceCapture trace(6);
    CKsEnumFilters e;
    EXPECT_EQ(e.EnumFilters(none, 1), E_FAIL);
    EXPECT_TRUE(e.m_listFilters.IsEmpty());
    EXPECT_FALSE(trace.Has("No devices found"));
    EXPECT_EQ(e.EnumFilters(nullptr, 1), E_FAIL);
}

// A device that cannot be opened and one whose pin count cannot be read are each skipped with a
// level-1 trace, while the remaining devices are still listed.
TEST(EnumFilters, FiltersThatCannotOpenOrEnumerateAreSkipped) {
    UseSimulated(
        "render name=Locked sink=null faults=noopen\nrender name=Pinless sink=null faults=refuse=ctypes\n"
        "render name=Fine sink=null\n");
    TraceCapture trace(1);
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kRender, 1), S_OK);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"Simulated Fine"}));
    EXPECT_TRUE(trace.Has("Failed to create filter for sim:render:Simulated Locked", 1));
    EXPECT_TRUE(trace.Has("Failed to create filter for sim:render:Simulated Pinless", 1));
}

// With no render devices the call fails but leaves a valid, empty list.
TEST(EnumFilters, NothingUsableFailsButKeepsAnEmptyList) {
    UseSimulated("capture name=Mic source=silence\n");
    CKsEnumFilters e;
    EXPECT_EQ(e.EnumFilters(kRender, 1), E_FAIL);
    EXPECT_EQ(e.m_listFilters.GetCount(), 0u);
}

/*
 * Builds a list of kernel-streaming filter objects from the device interfaces present in one
 * category. EnumFilters empties the list, walks each interface of aguidCategories[0], reads its
 * registry friendly name and checks that its alias under aguidCategories[1] is active. It then
 * creates a render, capture or plain filter by type and keeps it only if instantiation and pin
 * enumeration succeed. The list owns its filters: DestroyLists deletes them, and both the
 * destructor and each EnumFilters call run it first.
 */
#include "CKsEnumFilters.h"

#include <cstdlib>

CKsEnumFilters::CKsEnumFilters(HRESULT* phr) {
    TraceEnter("CKsEnumFilters::CKsEnumFilters()");
    // Nothing here can fail, so success is reported only when the caller gave somewhere to put it.
    if (phr) *phr = S_OK;
    TraceLeave("CKsEnumFilters::CKsEnumFilters");
}

CKsEnumFilters::~CKsEnumFilters() {
    TraceEnter("CKsEnumFilters::~CKsEnumFilters()");
    DestroyLists();
    TraceLeave("CKsEnumFilters::~CKsEnumFilters");
}

HRESULT CKsEnumFilters::DestroyLists() {
    TraceEnter("CKsEnumFilters::DestroyLists()");
    while (CKsFilter* filter = m_listFilters.RemoveHead()) delete filter;
    return TraceLeave("CKsEnumFilters::DestroyLists", S_OK);
}

// eFilterRender and eFilterCapture get their audio subclasses and any other type a plain
// CKsFilter; nothrow turns an allocation failure into a null return, which the caller traces and
// skips.
static CKsFilter* MakeFilter(ULONG type, const char* path, HRESULT* phr, const char* friendly) {
    switch (type) {
    case eFilterRender:
        return new (std::nothrow) CKsAudRenFilter(path, phr, friendly);
    case eFilterCapture:
        return new (std::nothrow) CKsAudCapFilter(path, phr, friendly);
    default:
        return new (std::nothrow) CKsFilter(path, phr, friendly);
    }
}

HRESULT CKsEnumFilters::EnumFilters(const GUID* aguidCategories, ULONG ulFilterType) {
    static const char* const kName = "CKsEnumFilters::EnumFilters";
    TraceEnter("CKsEnumFilters::EnumFilters()");
    constexpr DWORD kDetailSize = 525;
    char friendlyName[260] = {};
    // Clearing first keeps filters from an earlier call out of this one's list; hr stays S_OK
    // unless a step below sets a failure.
    HRESULT hr = DestroyLists();
    HDEVINFO set = INVALID_HANDLE_VALUE;

    // A null array or null first GUID skips enumeration, and the empty list then makes the result
    // E_FAIL; when enumeration runs, index 1 is read as the alias category, so the array needs two
    // entries.
    if (aguidCategories && !IsNullGUID(aguidCategories[0])) {
        set = SetupDiGetClassDevsA(&aguidCategories[0], nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (!CKsIrpTarget::IsValidHandle(set)) {
            TraceMessage(4, "No devices found");
            hr = E_FAIL;
        } else {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            SP_DEVICE_INTERFACE_DATA aliasData{};
            SP_DEVINFO_DATA deviceData{};
            interfaceData.cbSize = aliasData.cbSize = deviceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
            for (DWORD index = 0;
                 SetupDiEnumDeviceInterfaces(set, nullptr, &aguidCategories[0], index, &interfaceData);
                 ++index) {
                auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, kDetailSize));
                if (!detail) {
                    TraceMessage(4, "Failed to allocate SP_DEVICE_INTERFACE_DETAIL_DATA structure");
                    hr = E_OUTOFMEMORY;
                    break;
                }
                detail->cbSize = 5;
                if (SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, kDetailSize, nullptr,
                                                     &deviceData)) {
                    // An interface without a key keeps the previous interface's name.
                    HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, &interfaceData, 0, KEY_QUERY_VALUE);
                    if (CKsIrpTarget::IsValidHandle(key)) {
                        std::memset(friendlyName, 0, sizeof friendlyName);
                        DWORD size = sizeof friendlyName;
                        DWORD type = 0;
                        // The size caps the read at the buffer, and zeroing the last byte keeps
                        // the name terminated even when the stored value fills all 260 bytes.
                        RegQueryValueExA(key, "FriendlyName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(friendlyName), &size);
                        friendlyName[sizeof friendlyName - 1] = 0;
                        RegCloseKey(key);
                    }
                    if (!SetupDiGetDeviceInterfaceAlias(set, &interfaceData, &aguidCategories[1],
                                                        &aliasData)) {
                        TraceMessage(5, "Failed to get requested DeviceInterfaceAlias");
                    } else if (aliasData.Flags == 0 || (aliasData.Flags & SPINT_REMOVED)) {
                        TraceMessage(5, "DeviceInterfaceAlias disabled.");
                    } else {
                        HRESULT hrFilter = S_OK;
                        CKsFilter* filter =
                            MakeFilter(ulFilterType, detail->DevicePath, &hrFilter, friendlyName);
                        if (!filter) {
                            TraceMessage(1, "Failed to create filter for %s", detail->DevicePath);
                        } else if (FAILED(hrFilter) || FAILED(filter->Instantiate()) ||
                                   FAILED(filter->EnumeratePins()) || !m_listFilters.AddTail(filter)) {
                            delete filter;
                            TraceMessage(1, "Failed to create filter for %s", detail->DevicePath);
                        }
                    }
                }
                std::free(detail);
                interfaceData.cbSize = aliasData.cbSize = deviceData.cbSize =
                    sizeof(SP_DEVICE_INTERFACE_DATA);
            }
        }
    }
    // The device set is released once, whether the loop ran out or broke on an allocation failure.
    if (CKsIrpTarget::IsValidHandle(set)) SetupDiDestroyDeviceInfoList(set);
    // Finding nothing usable turns success into E_FAIL; an E_OUTOFMEMORY or earlier E_FAIL passes
    // through unchanged.
    if (SUCCEEDED(hr) && m_listFilters.IsEmpty()) hr = E_FAIL;
    return TraceLeave(kName, hr);
}

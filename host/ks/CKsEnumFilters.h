// CKsEnumFilters: lists the audio devices of one direction as opened filters with
// classified pins, in device order.
#pragma once

#include "ks_audio.h"

class CKsEnumFilters {
public:
    explicit CKsEnumFilters(HRESULT* phr = nullptr);
    virtual ~CKsEnumFilters();
    CKsEnumFilters(const CKsEnumFilters&) = delete;
    CKsEnumFilters& operator=(const CKsEnumFilters&) = delete;

    // Rebuilds the list from the interfaces of aguidCategories[0] that have an
    // enabled alias in aguidCategories[1]. ulFilterType 1 makes CKsAudRenFilter
    // objects, 2 CKsAudCapFilter, anything else plain CKsFilter. E_FAIL when the
    // list ends up empty.
    HRESULT EnumFilters(const GUID* aguidCategories, ULONG ulFilterType);

    // Deletes every filter; returns 0.
    virtual HRESULT DestroyLists();

    CKsList<CKsFilter> m_listFilters; // owned, in enumeration order
};

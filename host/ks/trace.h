// Diagnostic trace of the device layer.
//
// TraceMessage formats into a 260-byte buffer and writes it to stderr when level
// <= g_nTraceLevel. Levels: 1 error, 3 pin property failure, 4 enumeration notice,
// 5 information, 6 method entry and exit. The threshold starts at the value of the
// TAVI_TRACE environment variable (0 when unset), so a plain run writes only what
// a program chooses to enable; the streaming engine sets it to -1 (silent).
#pragma once

#include "platform/ks_types.h"

extern int g_nTraceLevel;

void TraceMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The threshold TAVI_TRACE asks for, or fallback when it is unset or not a number.
int TraceLevelFromEnvironment(int fallback);

// Sends messages to a callback instead of stderr (null restores stderr). For tests.
using TraceSink = void (*)(int level, const char* text, void* context);
void SetTraceSink(TraceSink sink, void* context);

// Method entry and exit traces ("X() Enter", "X Leave", "X Leave, returning 0x...").
inline void TraceEnter(const char* method) {
    TraceMessage(6, "%s Enter", method);
}
inline void TraceLeave(const char* method) {
    TraceMessage(6, "%s Leave", method);
}
inline HRESULT TraceLeave(const char* method, HRESULT hr) {
    TraceMessage(6, "%s Leave, returning %#08x", method, static_cast<unsigned>(hr));
    return hr;
}

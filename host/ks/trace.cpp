/*
 * Formats messages at or below g_nTraceLevel and passes them to a registered sink, else to stderr.
 */
#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int TraceLevelFromEnvironment(int fallback) {
    const char* env = std::getenv("TAVI_TRACE");
    if (!env || !*env) return fallback;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // Trailing characters reject the value: "5" gives 5, "5x" gives the fallback.
    return *end ? fallback : static_cast<int>(v);
}

int g_nTraceLevel = TraceLevelFromEnvironment(0);

namespace {
std::atomic<TraceSink> g_sink{nullptr};
std::atomic<void*> g_context{nullptr};
} // namespace

void SetTraceSink(TraceSink sink, void* context) {
    // Context goes first, so a TraceMessage that sees the new sink also sees its context.
    g_context = context;
    g_sink = sink;
}

void TraceMessage(int level, const char* format, ...) {
    if (level > g_nTraceLevel) return;
    char text[260];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 259 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (TraceSink sink = g_sink.load()) {
        sink(level, text, g_context.load());
        return;
    }
    std::fprintf(stderr, "%s\n", text);
}

/*
 * Routes user-facing text through a replaceable function pointer. The audio thread only ORs bits
 * into an atomic mask, which DeliverMessages turns into text. A message posted repeatedly before
 * delivery is shown once.
 */
#include "messages.h"

#include <atomic>
#include <cstdio>

namespace kessa {

namespace {
void StderrSink(const char* text) {
    std::fprintf(stderr, "Kessa: %s\n", text);
}

std::atomic<MessageSink> g_sink{StderrSink};
std::atomic<unsigned> g_posted{0};
} // namespace

MessageSink SetMessageSink(MessageSink sink) {
    return g_sink.exchange(sink ? sink : StderrSink);
}

void ShowMessage(const char* text) {
    g_sink.load()(text);
}

void PostMessage(AudioMessage message) {
    g_posted.fetch_or(static_cast<unsigned>(message), std::memory_order_relaxed);
}

void DeliverMessages() {
    // A plain load first skips the read-modify-write when nothing is posted.
    if (g_posted.load(std::memory_order_relaxed) == 0) return;
    const unsigned posted = g_posted.exchange(0, std::memory_order_relaxed);
    if (posted & static_cast<unsigned>(AudioMessage::PreDelayTooLong))
        ShowMessage("Predelay error - Sample size > predelay buffer");
}

} // namespace kessa

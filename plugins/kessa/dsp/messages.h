// The plug-in's one way of telling the user about a fault. Shown at once on the
// user-interface thread; from the audio thread only a flag is raised (lock-free, no
// system call) and the text is shown at the next DeliverMessages on the interface thread.
#pragma once

namespace kessa {

using MessageSink = void (*)(const char* text);

// Replaces where messages go (stderr by default; the editor may show them). Returns the
// previous sink. nullptr restores the default.
MessageSink SetMessageSink(MessageSink sink);

// User-interface thread only.
void ShowMessage(const char* text);

// Messages the audio path may raise.
enum class AudioMessage : unsigned { PreDelayTooLong = 1u << 0 };
void PostMessage(AudioMessage message);
// Shows every posted message once; user-interface thread.
void DeliverMessages();

} // namespace kessa

// How the engine reaches the user without knowing the user interface: the dialog shows
// message boxes, the command-line tools print to stderr.
#pragma once

// What a remark is about, for a user interface that words it in its own language.
enum class EngineNotice {
    kNoRealtime, // the stream thread runs at normal priority
    kInputGone,  // the input device went away while streaming
    kOutputGone, // the output device went away while streaming
    kPluginHung, // the plug-in never returned from a block; the stream stopped without it
    kVirtualMicFailed, // the virtual microphone could not be published; the stream runs without it
    kServerNotAnswering, // the sound server did not answer when the stream stopped (it is frozen)
};

class IEngineNotifier {
public:
    virtual ~IEngineNotifier() = default;
    // A failure the user must see (a message box in the dialog); called on the caller's thread.
    virtual void ShowMessage(const char* title, const char* text) = 0;
    // A one-time remark about how the stream runs; may be called from the stream thread.
    virtual void Notice(const char* text) = 0;
    // The same remark with its kind and the device it names (empty when none); by default the
    // text alone goes to Notice.
    virtual void Remark(EngineNotice /*kind*/, const char* /*device*/, const char* text) { Notice(text); }
};

// Writes both kinds of report to stderr.
class StderrNotifier : public IEngineNotifier {
public:
    void ShowMessage(const char* title, const char* text) override;
    void Notice(const char* text) override;
};

// How the engine reaches the user without knowing the user interface: the dialog shows
// message boxes, the command-line tools print to stderr.
#pragma once

class IEngineNotifier {
public:
    virtual ~IEngineNotifier() = default;
    // A failure the user must see (a message box in the dialog); called on the caller's thread.
    virtual void ShowMessage(const char* title, const char* text) = 0;
    // A one-time remark about how the stream runs; may be called from the stream thread.
    virtual void Notice(const char* text) = 0;
};

// Writes both kinds of report to stderr.
class StderrNotifier : public IEngineNotifier {
public:
    void ShowMessage(const char* title, const char* text) override;
    void Notice(const char* text) override;
};

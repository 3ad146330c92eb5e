// One loaded effect plug-in, whatever its format, as the engine, the dialog and the tools see
// it. Every value crosses by copy (numbers, strings, byte blobs), never as a pointer into the
// plug-in, so that a host running the plug-in in another process can implement it as well.
//
// Threads: Setup and Process run on the stream thread; everything else on the user-interface
// (or tool) thread. The owner keeps Load/Unload apart from a running stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A value a control can take with its label (a step of an enumerated control).
struct EffectScalePoint {
    float value = 0.0f;
    std::string label;
};

// What a plain editor needs to draw one control. VST 2 parameters run from 0 to 1.
struct EffectParameterInfo {
    std::string name;
    std::string unit;                     // "dB", "ms", ... or empty
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    bool integer = false;                 // steps of 1 between minimum and maximum
    bool toggle = false;                  // off (minimum) or on (maximum)
    bool logarithmic = false;
    std::vector<EffectScalePoint> points; // an enumeration when not empty
};

// The meaning of every call, the same for every host (a VST 2 or LV2 plug-in, in this process or
// in one of its own): a caller never needs to know which one it holds.
class IEffectHost {
public:
    // Setup refuses absurd block sizes (a broken caller) instead of trying to allocate them.
    static constexpr int kMaxBlockSize = 1 << 20;

    virtual ~IEffectHost() = default;

    // Loads a plug-in by file path (VST 2), bundle path or URI (LV2); a loaded plug-in is
    // unloaded first. False with LoadFailure() saying why, and nothing loaded. A loaded plug-in
    // starts at its first program (if it has any) with fault counts of zero.
    virtual bool Load(const char* location) = 0;
    virtual void Unload() = 0;
    virtual bool IsLoaded() const = 0;
    // Why the last Load failed, in one line for the user; empty after a successful load.
    virtual std::string LoadFailure() const = 0;
    virtual std::string Name() const = 0;

    // Stream thread. Setup comes before the first Process and may be repeated; it prepares for
    // blockSize frames at sampleRate. A set-up the host cannot honour (a block size below 1 or
    // above kMaxBlockSize; for some plug-ins another rate than they were loaded at) is refused:
    // blocks then pass through untouched until a set-up it can honour.
    virtual void Setup(std::uint32_t sampleRate, std::int32_t blockSize) = 0;
    // Processes the set-up number of frames of interleaved 16-bit stereo in place. Nothing
    // loaded: the block passes through untouched.
    virtual void Process(std::int16_t* samples) = 0;
    // Blocks the plug-in failed since it was loaded: its processing lost to a crash or an
    // exception (the block keeps its input samples), or its output holding samples that are
    // not finite numbers (the block is played as silence instead).
    virtual std::uint64_t FaultCount() const = 0;
    // Of those, the blocks played as silence for their non-finite samples.
    virtual std::uint64_t SilencedCount() const = 0;
    // Blocks the plug-in answered too late for (passed on dry): not faults, only a plug-in too
    // slow for the block at times. Hosts that wait for every block have none.
    virtual std::uint64_t LateCount() const { return 0; }
    // The delay the plug-in adds, in frames (0 when it reports none); an LV2 plug-in reports it
    // from its first block on.
    virtual int LatencyFrames() const = 0;

    // Programs (VST 2 programs, LV2 presets) in a stable order; their number does not change
    // while the plug-in is loaded.
    virtual int Programs() const = 0;
    // The name of a program without selecting it; empty for a number out of range.
    virtual std::string ProgramName(int index) = 0;
    // Selects a program from 0 to Programs() - 1 and returns its number. Any other number, or
    // nothing loaded, selects nothing and returns -1.
    virtual std::int32_t SetProgram(std::int32_t index) = 0;

    // Parameters, for the plain editor and automation; values in the parameter's own range.
    virtual int ParameterCount() const = 0;
    virtual EffectParameterInfo ParameterInfo(int index) = 0;
    virtual float GetParameter(int index) = 0;
    // Every parameter's value at once (one request for a plug-in in another process). False,
    // values untouched, when the plug-in cannot answer now (its process is being restarted);
    // GetParameter alone cannot tell that from a value of 0.
    virtual bool GetParameters(std::vector<float>& values) {
        if (!IsLoaded()) return false;
        values.resize(static_cast<std::size_t>(ParameterCount()));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = GetParameter(static_cast<int>(i));
        return true;
    }
    virtual void SetParameter(int index, float value) = 0;
    // The value as the plug-in shows it, with its unit when the plug-in gives one.
    virtual std::string ParameterDisplay(int index) = 0;

    // The plug-in's whole state as bytes (a VST 2 chunk or program and parameters, LV2 state)
    // and back: after SetState the plug-in sounds and reads as when GetState was called. False,
    // nothing changed, when the plug-in keeps none or the blob is not its own or is damaged.
    virtual bool GetState(std::vector<std::uint8_t>& state) = 0;
    // The state as last known, without waiting on a plug-in elsewhere (a periodic save from a
    // user interface); a host in this process asks the plug-in.
    virtual bool KnownState(std::vector<std::uint8_t>& state) { return GetState(state); }
    virtual bool SetState(const std::vector<std::uint8_t>& state) = 0;

    // The plug-in's own editor, embedded in an X11 window of the caller's, or (an LV2 Gtk or
    // external UI in a plug-in host process) in a window of its own, transient for the caller's
    // window given to OpenEditor and placed beside it.
    virtual bool HasEditor() const = 0;
    virtual bool EditorHasOwnWindow() const { return false; }
    // Why the plug-in's own editor is not offered or did not open, in one line for the user;
    // empty when there is no reason to tell (it opened, or the plug-in brings none).
    virtual std::string EditorFailure() const { return {}; }
    // An editor in a window of its own: the title it shows, and whether it is still open (its
    // window's close button, or the editor itself, may close it).
    virtual void SetEditorTitle(const std::string& /*title*/) {}
    virtual bool EditorShowing() { return true; }
    // The size the editor wants, in pixels; false when it does not say. Asked again after
    // IdleEditor, as an editor may ask to be resized.
    virtual bool EditorSize(int& width, int& height) = 0;
    virtual bool OpenEditor(unsigned long parentWindow) = 0;
    // Called every 20 ms while the editor is open, on the user-interface thread.
    virtual void IdleEditor() = 0;
    virtual void CloseEditor() = 0;
    // Whether the user may give the editor another size (an LV2 UI that does not declare itself
    // of fixed size); not: the window keeps the size the editor wants (a VST 2 editor's rectangle).
    virtual bool EditorResizable() const { return false; }
    // The open editor's window was given a new client size: a resizable editor is told and fills
    // it as far as it can (EditorSize then reports what it took). False, nothing done, for an
    // editor that is not open or not resizable.
    virtual bool ResizeEditor(int /*width*/, int /*height*/) { return false; }

    // Stream thread, before a Process: when that block is due back. The engine gives what the
    // output can wait (the audio queued for playback, at least half a block). A host that waits
    // for its plug-in elsewhere (the isolated host) waits until then and no longer, so the
    // entries of a chain share one block's time instead of each taking its own; others ignore it.
    virtual void SetBlockDeadline(std::chrono::steady_clock::time_point /*deadline*/) {}
};

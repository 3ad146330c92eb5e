/*
 * Renders a WAV file through one module offline. The input is opened and checked, the module is
 * loaded and created, and its input pins are split into pins fed by file channels and pins held at
 * a constant. The module is then opened, and each block is read, spread into the pin buffers,
 * processed, and written out interleaved. Output goes to a temporary file beside the target, which
 * is renamed onto it only after a successful close. Any thrown ModuleError therefore leaves no
 * output behind.
 */
#include "render.h"

#include "ModuleHost.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace modhost {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// A file in the output's folder that becomes the output only when everything has been written.
class TempOutput {
public:
    // mkstemp replaces the trailing XXXXXX with a unique suffix and opens the file. Keeping it in
    // the output's folder lets the final rename stay within one filesystem.
    explicit TempOutput(const std::string& finalPath) : m_final(finalPath) {
        std::string pattern = finalPath + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_fd = mkstemp(name.data());
        if (m_fd < 0) throw ModuleError("cannot create '" + finalPath + "': " + std::strerror(errno));
        m_path = name.data();
    }
    ~TempOutput() {
        if (m_fd >= 0) ::close(m_fd);
        // Unless commit() succeeded, the partial file is deleted, even when an exception is
        // unwinding.
        if (!m_committed) std::remove(m_path.c_str());
    }
    int fd() const { return m_fd; }
    void commit() {
        if (std::rename(m_path.c_str(), m_final.c_str()) != 0)
            throw ModuleError("cannot write '" + m_final + "': " + std::strerror(errno));
        m_committed = true;
    }

private:
    std::string m_final;
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Integer PCM, float and double subtypes are kept as they are, so a 24-bit input gives 24-bit
// output. Every other subtype, and any input under --float, gives 32-bit float.
int outputSubtype(int inputFormat, bool floatOutput) {
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    if (floatOutput) return SF_FORMAT_FLOAT;
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return subtype;
    default:
        return SF_FORMAT_FLOAT;
    }
}

} // namespace

// Reads as much of the text as strtof can and divides by 10. For example, "5" gives 0.5 and "2.5V"
// gives 0.25, while unreadable or empty text gives 0.
float defaultPinValue(const std::string& defaultText) {
    if (defaultText.empty()) return 0.0f;
    char* end = nullptr;
    const float volts = std::strtof(defaultText.c_str(), &end);
    if (end == defaultText.c_str() || !std::isfinite(volts)) return 0.0f;
    return volts / 10.0f;
}

void render(const RenderOptions& options) {
    if (options.blockSize <= 0 || options.blockSize > 1 << 20) throw ModuleError("block size out of range");
    if (!(options.tailSeconds >= 0.0) || options.tailSeconds > 3600.0) throw ModuleError("tail out of range");

    SF_INFO inInfo{};
    SndfilePtr in(sf_open(options.inputPath.c_str(), SFM_READ, &inInfo));
    if (!in) throw ModuleError("cannot read '" + options.inputPath + "': " + sf_strerror(nullptr));
    const int major = inInfo.format & SF_FORMAT_TYPEMASK;
    // Accepts the WAV, WAVEX and RF64 container types only.
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
        throw ModuleError("'" + options.inputPath + "' is not a WAV file");

    ModuleHost host(options.modulePath);
    host.create();

    std::vector<HostPin>& pins = host.pins();
    for (const auto& [name, value] : options.heldPins) {
        const HostPin* pin = host.findPin(name);
        if (!pin) throw ModuleError("module has no pin named '" + name + "'");
        if (pin->output) throw ModuleError("pin '" + name + "' is an output");
    }

    // The file's channels go to the free input pins in pin order.
    std::vector<int> audioPins, heldPins, outputPins;
    // For example, a stereo file with input pins L, R, Mix and --pin Mix=0.3 feeds L and R from
    // the file and holds Mix. Free inputs beyond the channel count are held at their defaults.
    for (const HostPin& pin : pins) {
        if (pin.output)
            outputPins.push_back(pin.index);
        else if (!options.heldPins.count(pin.name) && static_cast<int>(audioPins.size()) < inInfo.channels)
            audioPins.push_back(pin.index);
        else
            heldPins.push_back(pin.index);
    }
    if (static_cast<int>(audioPins.size()) < inInfo.channels)
        throw ModuleError("'" + options.inputPath + "' has " + std::to_string(inInfo.channels) +
                          " channels but the module has only " + std::to_string(audioPins.size()) +
                          " free input pins");
    if (outputPins.empty()) throw ModuleError("module has no output pins");

    // Held values are in place before open: a module may read its controls while opening.
    const int block = options.blockSize;
    for (int index : heldPins) {
        HostPin& pin = pins[index];
        const auto given = options.heldPins.find(pin.name);
        const float value =
            given != options.heldPins.end() ? given->second : defaultPinValue(pin.defaultText);
        // Fills exactly one block. open() then resizes to the same size, which keeps these values.
        pin.buffer.assign(static_cast<size_t>(block), value);
    }
    host.open(static_cast<float>(inInfo.samplerate), block);
    // Statuses are sent only after open(), because the module binds its pins while opening.
    for (int index : heldPins) host.sendPinStatus(index, modsdk::pinStatic);
    for (int index : audioPins) host.sendPinStatus(index, modsdk::pinRunning);

    TempOutput temp(options.outputPath);
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = static_cast<int>(outputPins.size());
    outInfo.format = SF_FORMAT_WAV | outputSubtype(inInfo.format, options.floatOutput);
    // SF_FALSE leaves the descriptor open on sf_close, so TempOutput alone closes it. out is
    // declared after temp, so it is destroyed first when unwinding.
    SndfilePtr out(sf_open_fd(temp.fd(), SFM_WRITE, &outInfo, SF_FALSE));
    if (!out) throw ModuleError("cannot write '" + options.outputPath + "': " + sf_strerror(nullptr));
    // Float samples beyond full scale are clipped when converted to integer PCM.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const int inChannels = inInfo.channels;
    const int outChannels = outInfo.channels;
    std::vector<float> interleavedIn(static_cast<size_t>(block) * inChannels);
    std::vector<float> interleavedOut(static_cast<size_t>(block) * outChannels);
    // For example, 1.5 s at 48000 Hz gives 72000 tail frames.
    sf_count_t tail = static_cast<sf_count_t>(std::llround(options.tailSeconds * inInfo.samplerate));
    bool inputDone = false;
    for (;;) {
        sf_count_t frames = 0;
        if (!inputDone) {
            frames = sf_readf_float(in.get(), interleavedIn.data(), block);
            if (frames < block) {
                if (sf_error(in.get()) != SF_ERR_NO_ERROR)
                    throw ModuleError("cannot read '" + options.inputPath + "': " + sf_strerror(in.get()));
                inputDone = true;
            }
            // After a short read, the unread part of the block is zeroed, so the audio pins
            // receive silence past the end of the file.
            std::fill(interleavedIn.begin() + frames * inChannels, interleavedIn.end(), 0.0f);
        }
        if (inputDone && frames < block) {
            // Top the block up with tail silence.
            const sf_count_t extra = std::min<sf_count_t>(tail, block - frames);
            tail -= extra;
            frames += extra;
        }
        if (frames == 0) break;

        for (int c = 0; c < inChannels; ++c) {
            float* buffer = pins[audioPins[c]].buffer.data();
            // De-interleaves channel c into the audio pin assigned to it.
            for (sf_count_t j = 0; j < frames; ++j) buffer[j] = interleavedIn[j * inChannels + c];
        }
        // frames never exceeds block, so processing stays within every pin buffer.
        host.process(0, static_cast<int>(frames));
        for (int c = 0; c < outChannels; ++c) {
            const float* buffer = pins[outputPins[c]].buffer.data();
            for (sf_count_t j = 0; j < frames; ++j) interleavedOut[j * outChannels + c] = buffer[j];
        }
        if (sf_writef_float(out.get(), interleavedOut.data(), frames) != frames)
            throw ModuleError("cannot write '" + options.outputPath + "': " + sf_strerror(out.get()));
        // Once input has ended, reading stops, so the buffer is cleared to keep later tail blocks
        // silent.
        if (inputDone) std::fill(interleavedIn.begin(), interleavedIn.end(), 0.0f);
    }
    host.close();

    sf_write_sync(out.get());
    // release() hands the handle to sf_close, so the deleter does not close it a second time. A
    // failed close throws before commit, so the temporary file is removed.
    if (sf_close(out.release()) != 0) throw ModuleError("cannot write '" + options.outputPath + "'");
    temp.commit();
}

} // namespace modhost

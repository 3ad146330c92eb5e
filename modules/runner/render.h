// Offline rendering of a WAV file through a module: the file's channels feed the module's free input
// pins, the other inputs are held at fixed values, and every output pin becomes a channel of the result.
#pragma once

#include <map>
#include <string>

namespace modhost {

struct RenderOptions {
    std::string modulePath;
    std::string inputPath;
    std::string outputPath;
    std::map<std::string, float> heldPins; // pin name -> sample value
    int blockSize = 1024;
    double tailSeconds = 0.0; // silence appended after the input, to let the module ring out
    bool floatOutput = false; // 32-bit float output instead of the input's sample format
};

// Throws ModuleError (one-line message) on any failure; the output file then does not exist.
void render(const RenderOptions& options);

// The sample value a held pin takes when not given: its default text read as volts, 10 V being 1.0.
float defaultPinValue(const std::string& defaultText);

} // namespace modhost

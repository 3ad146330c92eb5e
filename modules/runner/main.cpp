// modrun: runs a WAV file through a module library offline.
#include "ModuleHost.h"
#include "render.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: modrun [options] MODULE.so INPUT.wav OUTPUT.wav\n"
    "  --pin NAME=VALUE  hold input pin NAME at VALUE (a sample value, e.g. --pin RoomSize=0.5)\n"
    "  --block N         samples per processing block (default 1024)\n"
    "  --tail SECONDS    append this much silence to let the module ring out (default 0)\n"
    "  --float           write 32-bit float samples (default: the input's sample format)\n"
    "  --version         print the version\n"
    "The input's channels feed the module's input pins not named by --pin, in pin order; the other\n"
    "inputs hold their --pin value or their default (its text read as volts, 10 V = 1.0). Every output\n"
    "pin becomes a channel of the output file.\n";

// Thrown for a bad command line; main() reports it and exits with 2, while any other failure exits
// with 1.
struct UsageError {
    std::string message;
};

// Accepts only text that strtof consumes entirely and that gives a finite, in-range value. "0.5"
// passes, while "0.5x", "", "inf" and "1e40" throw.
float parseFloat(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw UsageError{"bad value '" + text + "' for " + what};
    return value;
}

int parseInt(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Accepts 1 through 1048576 (1 << 20); "0", "-4" and "12k" throw.
    if (text.empty() || *end != '\0' || errno == ERANGE || value <= 0 || value > (1 << 20))
        throw UsageError{"bad value '" + text + "' for " + what};
    return static_cast<int>(value);
}

modhost::RenderOptions parseArguments(int argc, char** argv) {
    modhost::RenderOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An argument is positional after "--", or when it does not start with '-', or when it is
        // a lone "-".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // Consumes the following argument as this option's value by advancing i, so that value is
        // never parsed as an option itself.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
            return argv[++i];
        };
        if (arg == "--pin") {
            const std::string assignment = next();
            // Splits at the last '=', so "a=b=0.5" names pin "a=b"; "=0.5" throws, and "Mix="
            // throws inside parseFloat.
            const size_t eq = assignment.rfind('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError{"--pin needs NAME=VALUE, got '" + assignment + "'"};
            const std::string name = assignment.substr(0, eq);
            // Repeating --pin for the same name keeps the last value.
            options.heldPins[name] = parseFloat(assignment.substr(eq + 1), "pin '" + name + "'");
        } else if (arg == "--block") {
            options.blockSize = parseInt(next(), "--block");
        } else if (arg == "--tail") {
            const float tail = parseFloat(next(), "--tail");
            // Same 0 to 3600 second range that render() enforces.
            if (tail < 0.0f || tail > 3600.0f) throw UsageError{"bad value for --tail (0 to 3600 seconds)"};
            options.tailSeconds = tail;
        } else if (arg == "--float") {
            options.floatOutput = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("modrun %s\n", TAVI_VERSION);
            std::exit(0);
        } else if (arg == "--") {
            optionsEnded = true;
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
    }
    // Exactly three positional arguments are required, in the order module, input, output.
    if (positional.size() != 3) throw UsageError{"expected MODULE INPUT OUTPUT (see --help)"};
    options.modulePath = positional[0];
    options.inputPath = positional[1];
    options.outputPath = positional[2];
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        modhost::render(parseArguments(argc, argv));
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "modrun: %s\n", e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modrun: %s\n", e.what());
        return 1;
    }
}

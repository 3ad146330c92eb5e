/*
 * Holds tavictl's shared argument helpers: one-line errors on stderr, whole-string number parsing
 * with range checks, and Reader's lookup of option values.
 */
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace args {

void Error(const std::string& message) {
    std::fprintf(stderr, "tavictl: %s\n", message.c_str());
}

bool Fail(const std::string& message) {
    Error(message);
    return false;
}

std::optional<long> ParseInt(const std::string& text, long min, long max) {
    // An empty string must be rejected here, because strtol would return 0 with end at the
    // terminator and it would pass.
    if (text.empty()) return std::nullopt;
    // errno is cleared because strtol sets it only on overflow. For example,
    // "99999999999999999999" fails with ERANGE and "12abc" fails on its trailing text.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> ParseDouble(const std::string& text, double min, double max) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // isfinite rejects "inf" and "nan", which strtod accepts and which the range comparisons alone
    // would not catch for NaN.
    if (errno != 0 || *end != 0 || !std::isfinite(value) || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::string> Reader::Value(const std::string& option) {
    if (Done()) {
        Error(option + " needs a value");
        return std::nullopt;
    }
    return Next();
}

} // namespace args

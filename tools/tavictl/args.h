// Small helpers shared by tavictl's commands: option values and one-line errors.
#pragma once

#include <optional>
#include <string>

namespace args {

// Prints "tavictl: <message>" on stderr.
void Error(const std::string& message);
// Error, then false: for parsers that stop at the first bad argument.
bool Fail(const std::string& message);

// Parses a whole decimal integer in [min, max]; nothing on any other text.
std::optional<long> ParseInt(const std::string& text, long min, long max);
std::optional<double> ParseDouble(const std::string& text, double min, double max);

// Walks argv for "--name value" pairs and positional arguments.
class Reader {
public:
    Reader(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool Done() const { return index_ >= argc_; }
    std::string Next() { return argv_[index_++]; }
    // The value after an option; reports a missing value.
    std::optional<std::string> Value(const std::string& option);

private:
    int argc_;
    char** argv_;
    int index_ = 1;
};

} // namespace args

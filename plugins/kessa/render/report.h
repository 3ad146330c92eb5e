// The renderer's messages. Kessa's messages are shown on the user-interface thread only, so
// what a worker thread raises is held and shown afterwards by the thread that started it.
#pragma once

#include <string>
#include <vector>

namespace kessa::render {

// Shows the message, or holds it when the current thread has a collector.
void Report(const std::string& text);

// Collects the current thread's messages while alive.
class TReportCollector {
public:
    explicit TReportCollector(std::vector<std::string>& into);
    ~TReportCollector();
    TReportCollector(const TReportCollector&) = delete;
    TReportCollector& operator=(const TReportCollector&) = delete;

private:
    std::vector<std::string>* previous_;
};

} // namespace kessa::render

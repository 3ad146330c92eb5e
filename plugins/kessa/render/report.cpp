/*
 * Report adds text to the current thread's TReportCollector list when one exists, and otherwise
 * shows it as a message. Collectors nest, and each restores the previous one when destroyed.
 */
#include "report.h"

#include "messages.h"

namespace kessa::render {

namespace {
thread_local std::vector<std::string>* t_collector = nullptr;
}

void Report(const std::string& text) {
    if (t_collector)
        t_collector->push_back(text);
    else
        ShowMessage(text.c_str());
}

TReportCollector::TReportCollector(std::vector<std::string>& into) : previous_(t_collector) {
    t_collector = &into;
}

TReportCollector::~TReportCollector() {
    t_collector = previous_;
}

} // namespace kessa::render

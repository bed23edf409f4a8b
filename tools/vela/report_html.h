// The HTML report of a batch: a self-contained page with a summary, the failed requirements
// counted, and a thumbnail card per photo with its verdict, failures first.
#pragma once
#include <string>
#include <vector>

#include "requirements.h"

namespace vela_tool {

struct ReportEntry {
    AnalysisOutcome outcome;
    Verdict verdict;
    std::vector<unsigned char> thumbnailJpeg;  // may be empty (unreadable photo)
};

// How a batch went: photos passing, failing, not analysed, and per requirement how many fail it
// (most first).
struct BatchCounts {
    size_t passed = 0;
    size_t failed = 0;
    size_t errors = 0;
    struct Failure {
        std::string id;
        std::string title;
        size_t photos = 0;
    };
    std::vector<Failure> failures;
};
BatchCounts countBatch(const std::vector<ReportEntry>& entries);

// Photos that could not be analysed first, then failing ones (most failures first), then passing ones; ties in
// file-name order.
std::vector<const ReportEntry*> reportOrder(const std::vector<ReportEntry>& entries);

std::string batchReportHtml(const std::vector<ReportEntry>& entries, const std::string& title);

}  // namespace vela_tool

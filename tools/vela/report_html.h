// The HTML report of a batch: a self-contained page (inline style and script, nothing fetched)
// with a summary, the failed requirements counted, filters by verdict and by failed requirement,
// and a thumbnail card per photo with its verdict, failures first; a click on a thumbnail
// enlarges it.
#pragma once
#include <string>
#include <vector>

#include "requirements.h"

namespace vela_tool {

struct ReportEntry {
    std::string name;  // what the report calls the photo (its path inside the batch folder); empty: the file name
    AnalysisOutcome outcome;
    Verdict verdict;
    std::vector<unsigned char> thumbnailJpeg;  // shown small and enlarged on a click; may be empty (unreadable photo)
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

// The page. Cards carry data-verdict ("error", "fail", "pass") and data-failed (the failed
// requirement ids); the address fragment selects the view: #show=fail, #show=fail&requirement=ID,
// and photo=pN opens the N-th card (report order) enlarged.
std::string batchReportHtml(const std::vector<ReportEntry>& entries, const std::string& title);

}  // namespace vela_tool

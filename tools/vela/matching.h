// Match decisions on the similarity of two face templates, at the false-match rates whose
// thresholds vela.h documents (VELA_MATCH_THRESHOLD_FMR_*).
#pragma once
#include <optional>
#include <string>

namespace vela_tool {

struct MatchRate {
    std::string name;   // as the user writes it: "1%" or "0.1%"
    double rate;        // 0.01 or 0.001
    float threshold;    // a similarity at or above it is a match
};

// requires: nothing. ensures: the rate named by --fmr ("1%" or "0.1%", the "%" optional), 1 %
// when absent; raises UsageError for any other text.
MatchRate matchRate(const std::optional<std::string>& text);

// True when the similarity reaches the rate's threshold. A search without an answer (score -1)
// is never a match.
inline bool isMatch(float similarity, const MatchRate& rate) { return similarity >= rate.threshold; }

// "match at a false-match rate of 1 % (similarity >= 0.7000)" or "no match at ...".
std::string decisionText(float similarity, const MatchRate& rate);

}  // namespace vela_tool

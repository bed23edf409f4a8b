/*
 * Turns the --fmr text into a rate and its library threshold, and words the match decision for a
 * similarity.
 */
#include "matching.h"

#include "cli.h"
#include "vela/vela.h"

namespace vela_tool {

MatchRate matchRate(const std::optional<std::string>& text) {
    std::string name = text.value_or("1%");
    // Strips a trailing "%", so "0.1" and "0.1%" both pick the same rate.
    if (!name.empty() && name.back() == '%') name.pop_back();
    if (name == "1") return {"1%", 0.01, VELA_MATCH_THRESHOLD_FMR_1PCT};
    if (name == "0.1") return {"0.1%", 0.001, VELA_MATCH_THRESHOLD_FMR_0_1PCT};
    // Reached only when text holds a value, because the default "1%" always matches.
    throw UsageError("--fmr takes 1% or 0.1% (the false-match rates with a measured threshold), got '" + *text + "'");
}

std::string decisionText(float similarity, const MatchRate& rate) {
    // "0.1%" is shown as "0.1 %", with the threshold to four decimals.
    return std::string(isMatch(similarity, rate) ? "match" : "no match") + " at a false-match rate of " +
           rate.name.substr(0, rate.name.size() - 1) + " % (similarity >= " + formatNumber(rate.threshold, 4) + ")";
}

}  // namespace vela_tool

#include "report_html.h"

#include <algorithm>
#include <map>

namespace vela_tool {

namespace {

std::string html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < bytes.size() ? unsigned(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? unsigned(bytes[i + 2]) : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

int rank(const ReportEntry& e) { return !e.outcome.error.empty() ? 0 : (!e.verdict.passed ? 1 : 2); }

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* const kStyle = R"(
body { font-family: sans-serif; margin: 20px; background: #f4f4f4; color: #222; }
h1 { font-size: 22px; margin: 0 0 8px; }
.summary { margin-bottom: 14px; font-size: 15px; }
.summary span { display: inline-block; padding: 3px 10px; border-radius: 4px; margin-right: 6px; color: #fff; }
.pass { background: #2e8b3a; } .fail { background: #c62828; } .error { background: #6d4c41; }
table.counts { border-collapse: collapse; margin-bottom: 18px; font-size: 13px; }
table.counts td { padding: 2px 8px; } table.counts .bar { background: #c62828; height: 10px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(230px, 1fr)); gap: 12px; }
.card { background: #fff; border-radius: 6px; padding: 8px; border-top: 6px solid #2e8b3a; font-size: 12px; }
.card.fail { border-top-color: #c62828; background: #fff; } .card.error { border-top-color: #6d4c41; background: #fff; }
.card img { display: block; margin: 0 auto 6px; max-width: 100%; height: 180px; object-fit: contain; background: #eee; }
.card .noimg { height: 180px; display: flex; align-items: center; justify-content: center; background: #eee; color: #888; margin-bottom: 6px; }
.card .name { font-weight: bold; word-break: break-all; }
.card .verdict { float: right; padding: 1px 6px; border-radius: 3px; color: #fff; font-weight: bold; }
.card ul { margin: 4px 0 0; padding-left: 16px; color: #c62828; }
.card .ok { color: #2e8b3a; margin-top: 4px; }
)";

}  // namespace

std::vector<const ReportEntry*> reportOrder(const std::vector<ReportEntry>& entries) {
    std::vector<const ReportEntry*> order;
    for (const ReportEntry& e : entries) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const ReportEntry* a, const ReportEntry* b) {
        if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
        const size_t fa = a->verdict.failedIds().size(), fb = b->verdict.failedIds().size();
        if (fa != fb) return fa > fb;
        return a->outcome.file < b->outcome.file;
    });
    return order;
}

BatchCounts countBatch(const std::vector<ReportEntry>& entries) {
    BatchCounts counts;
    std::map<std::string, size_t> position;  // requirement id -> index in counts.failures
    for (const ReportEntry& e : entries) {
        if (!e.outcome.error.empty()) {
            ++counts.errors;
            continue;
        }
        e.verdict.passed ? ++counts.passed : ++counts.failed;
        for (const RequirementResult& r : e.verdict.requirements) {
            if (r.passed) continue;
            const auto [at, added] = position.emplace(r.id, counts.failures.size());
            if (added) counts.failures.push_back({r.id, r.title, 0});
            ++counts.failures[at->second].photos;
        }
    }
    std::stable_sort(counts.failures.begin(), counts.failures.end(),
                     [](const BatchCounts::Failure& a, const BatchCounts::Failure& b) { return a.photos > b.photos; });
    return counts;
}

std::string batchReportHtml(const std::vector<ReportEntry>& entries, const std::string& title) {
    const BatchCounts counts = countBatch(entries);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html(title) +
                       "</title><style>" + kStyle + "</style></head><body>\n";
    page += "<h1>" + html(title) + "</h1>\n<div class=\"summary\">" + std::to_string(entries.size()) +
            " photos: <span class=\"pass\">" + std::to_string(counts.passed) + " pass</span><span class=\"fail\">" +
            std::to_string(counts.failed) + " fail</span><span class=\"error\">" + std::to_string(counts.errors) +
            " not analysed</span></div>\n";
    if (!counts.failures.empty()) {
        page += "<table class=\"counts\"><tr><th align=\"left\">failed requirement</th><th>photos</th><th></th></tr>\n";
        const size_t most = counts.failures.front().photos;
        for (const BatchCounts::Failure& f : counts.failures)
            page += "<tr><td>" + html(f.title) + "</td><td align=\"right\">" + std::to_string(f.photos) +
                    "</td><td><div class=\"bar\" style=\"width:" + std::to_string(200 * f.photos / most) +
                    "px\"></div></td></tr>\n";
        page += "</table>\n";
    }
    page += "<div class=\"grid\">\n";
    for (const ReportEntry* e : reportOrder(entries)) {
        const char* kind = rank(*e) == 0 ? "error" : (rank(*e) == 1 ? "fail" : "pass");
        const char* label = rank(*e) == 0 ? "ERROR" : (rank(*e) == 1 ? "FAIL" : "PASS");
        page += std::string("<div class=\"card ") + kind + "\" data-verdict=\"" + kind + "\">";
        if (!e->thumbnailJpeg.empty())
            page += "<img alt=\"\" src=\"data:image/jpeg;base64," + base64(e->thumbnailJpeg) + "\">";
        else
            page += "<div class=\"noimg\">no image</div>";
        page += std::string("<span class=\"verdict ") + kind + "\">" + label + "</span>";
        page += "<div class=\"name\" title=\"" + html(e->outcome.file) + "\">" + html(fileName(e->outcome.file)) + "</div>";
        if (!e->outcome.error.empty()) {
            page += "<ul><li>" + html(e->outcome.error) + "</li></ul>";
        } else if (!e->verdict.passed) {
            // The main reason first, in bold; what follows from it is not listed.
            page += "<ul>";
            const std::vector<std::string> failed = e->verdict.failedIds();
            for (const std::string& id : failed)
                for (const RequirementResult& r : e->verdict.requirements)
                    if (r.id == id) {
                        const bool main = id == failed.front();
                        page += std::string("<li>") + (main ? "<b>" : "") + html(r.title) + ": " + html(r.finding) +
                                (main ? "</b>" : "") + "</li>";
                    }
            page += "</ul>";
        } else {
            page += "<div class=\"ok\">all " + std::to_string(e->verdict.requirements.size()) + " requirements met</div>";
        }
        page += "</div>\n";
    }
    return page + "</div>\n</body></html>\n";
}

}  // namespace vela_tool

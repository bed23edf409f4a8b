/*
 * Builds one self-contained HTML page for a batch: a summary line, a table of failed-requirement
 * counts, filter controls and a grid with one card per entry, thumbnails embedded as base64 data
 * URIs. countBatch feeds the summary, table and filter labels, and reportOrder sets the card
 * order. Each card carries data-verdict and data-failed attributes and an id. The embedded script
 * reads these to filter cards from the address fragment and to open the enlarged viewer. Text
 * taken from entries is escaped with html() before it enters the page.
 */
#include "report_html.h"

#include <algorithm>
#include <map>

namespace vela_tool {

namespace {

// Escapes the characters that matter in element text and in double-quoted attributes. Single
// quotes pass through, so every attribute here uses double quotes.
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
    // Four output characters per started group of three bytes, so 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into 24 bits, with missing bytes as zero, and emits four 6-bit
        // digits.
        const unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < bytes.size() ? unsigned(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? unsigned(bytes[i + 2]) : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        // A last group of one byte ends in "==" and one of two bytes in "=".
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// 0 for an entry that could not be analysed, whatever its verdict, then 1 failed and 2 passed.
// This sets both the card order and the card kind.
int rank(const ReportEntry& e) { return !e.outcome.error.empty() ? 0 : (!e.verdict.passed ? 1 : 2); }

// Splits on '/' only; a path without one is returned whole.
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inlined so the page needs no other files. The pass, fail and error classes match the kind
// strings given to cards and summary spans.
const char* const kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 0; padding: 20px 24px; background: #f2f3f5; color: #222; }
h1 { font-size: 21px; margin: 0 0 10px; font-weight: 600; word-break: break-all; }
.summary { margin-bottom: 14px; font-size: 15px; }
.summary span { display: inline-block; padding: 3px 10px; border-radius: 4px; margin-right: 6px; color: #fff; }
.pass { background: #2e8b3a; } .fail { background: #c62828; } .error { background: #6d4c41; }
table.counts { border-collapse: collapse; margin-bottom: 16px; font-size: 13px; }
table.counts th { text-align: left; font-weight: 600; padding: 2px 8px; }
table.counts td { padding: 2px 8px; } table.counts .bar { background: #c62828; height: 10px; border-radius: 2px; }
table.counts a { color: #222; }
nav.filters { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; align-items: center; gap: 6px;
  background: #f2f3f5; padding: 8px 0 10px; margin-bottom: 6px; border-bottom: 1px solid #d8dade; font-size: 14px; }
nav.filters a { text-decoration: none; color: #333; background: #fff; border: 1px solid #c8cbd0; border-radius: 16px;
  padding: 4px 12px; }
nav.filters a:hover { border-color: #888; }
nav.filters a.active { background: #333; border-color: #333; color: #fff; }
nav.filters select { font: inherit; padding: 4px 6px; border-radius: 6px; border: 1px solid #c8cbd0; background: #fff; }
nav.filters select.active { border-color: #c62828; box-shadow: 0 0 0 1px #c62828; }
#shown { margin-left: auto; color: #666; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(230px, 1fr)); gap: 12px; }
.card { background: #fff; border-radius: 6px; padding: 8px; border-top: 6px solid #2e8b3a; font-size: 12px;
  box-shadow: 0 1px 2px rgba(0,0,0,.08); }
.card.fail { border-top-color: #c62828; } .card.error { border-top-color: #6d4c41; }
.card[hidden] { display: none; }
.card img { display: block; margin: 0 auto 6px; max-width: 100%; height: 180px; object-fit: contain; background: #eee;
  cursor: zoom-in; }
.card .noimg { height: 180px; display: flex; align-items: center; justify-content: center; background: #eee; color: #888; margin-bottom: 6px; }
.card .name { font-weight: bold; word-break: break-all; }
.verdict { float: right; padding: 1px 6px; border-radius: 3px; color: #fff; font-weight: bold; margin-left: 6px; }
.card ul, #viewer ul { margin: 4px 0 0; padding-left: 16px; color: #c62828; }
.ok { color: #2e8b3a; margin-top: 4px; }
#nothing { color: #666; padding: 30px 0; text-align: center; }
#viewer { position: fixed; inset: 0; z-index: 2; background: rgba(20,20,24,.88); display: flex; align-items: center;
  justify-content: center; gap: 20px; padding: 24px; box-sizing: border-box; cursor: zoom-out; }
#viewer[hidden] { display: none; }
#viewer img { max-height: calc(100vh - 48px); max-width: calc(100vw - 380px); min-height: min(480px, calc(100vh - 48px));
  object-fit: contain; background: #000; border-radius: 4px; }
#viewer .about { background: #fff; border-radius: 6px; padding: 12px 14px; width: 300px; font-size: 13px;
  max-height: calc(100vh - 48px); overflow: auto; cursor: default; }
#viewer .about .name { font-weight: bold; word-break: break-all; margin-bottom: 4px; }
#viewer .hint { color: #888; font-size: 11px; margin-top: 10px; }
)";

// Filters and the enlarged view. The state lives in the address's fragment (#show=failed,
// #show=failed&requirement=framing, ...&photo=p3), so a filtered view or an open photo can be
// bookmarked or passed on, and the browser's back button undoes the last step.
const char* const kScript = R"(
(function () {
  var cards = Array.prototype.slice.call(document.querySelectorAll('.card'));
  var select = document.getElementById('requirement');
  var viewer = document.getElementById('viewer');
  function state() {
    var params = new URLSearchParams(location.hash.slice(1));
    return { show: params.get('show') || 'all', requirement: params.get('requirement') || '',
             photo: params.get('photo') || '' };
  }
  function go(s) {
    var params = new URLSearchParams();
    if (s.show !== 'all') params.set('show', s.show);
    if (s.requirement) params.set('requirement', s.requirement);
    if (s.photo) params.set('photo', s.photo);
    location.hash = params.toString();
  }
  function matches(card, s) {
    if (s.requirement) return (' ' + card.dataset.failed + ' ').indexOf(' ' + s.requirement + ' ') >= 0;
    return s.show === 'all' || card.dataset.verdict === s.show;
  }
  function visible() { return cards.filter(function (c) { return !c.hidden; }); }
  function render() {
    var s = state(), shown = 0;
    cards.forEach(function (card) { card.hidden = !matches(card, s); if (!card.hidden) shown++; });
    document.querySelectorAll('nav.filters a').forEach(function (a) {
      a.classList.toggle('active', !s.requirement && a.dataset.show === s.show);
    });
    if (select) { select.value = s.requirement; select.classList.toggle('active', !!s.requirement); }
    document.getElementById('shown').textContent = 'showing ' + shown + ' of ' + cards.length;
    document.getElementById('nothing').hidden = shown > 0;
    var card = s.photo && document.getElementById(s.photo);
    if (card && card.querySelector('img')) {
      viewer.querySelector('img').src = card.querySelector('img').src;
      var about = viewer.querySelector('.about');
      about.innerHTML = '';
      Array.prototype.forEach.call(card.children, function (child) {
        if (child.tagName !== 'IMG') about.appendChild(child.cloneNode(true));
      });
      var hint = document.createElement('div');
      hint.className = 'hint';
      hint.textContent = '\u2190 \u2192 the neighbouring photos, Esc or a click closes';
      about.appendChild(hint);
      viewer.hidden = false;
      viewer.dataset.photo = s.photo;
    } else {
      viewer.hidden = true;
      viewer.dataset.photo = '';
    }
  }
  document.querySelectorAll('nav.filters a').forEach(function (a) {
    a.addEventListener('click', function (e) { e.preventDefault(); go({ show: a.dataset.show }); });
  });
  if (select) select.addEventListener('change', function () {
    go(select.value ? { show: 'fail', requirement: select.value } : { show: 'all' });
  });
  cards.forEach(function (card) {
    var img = card.querySelector('img');
    if (img) img.addEventListener('click', function () { var s = state(); s.photo = card.id; go(s); });
  });
  function close() { var s = state(); s.photo = ''; go(s); }
  function step(by) {
    var list = visible(), at = list.indexOf(document.getElementById(state().photo));
    for (var i = at + by; i >= 0 && i < list.length; i += by)
      if (list[i].querySelector('img')) { var s = state(); s.photo = list[i].id; go(s); return; }
  }
  viewer.addEventListener('click', function (e) { if (!e.target.closest('.about')) close(); });
  document.addEventListener('keydown', function (e) {
    if (viewer.hidden) return;
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowRight') step(1);
    else if (e.key === 'ArrowLeft') step(-1);
  });
  window.addEventListener('hashchange', render);
  render();
})();
)";

// Space-separated, because the script finds a requirement by padding data-failed and the id with
// spaces. An id containing a space could not be matched.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

}  // namespace

// The pointers refer into entries and stay valid only while that vector is unchanged.
std::vector<const ReportEntry*> reportOrder(const std::vector<ReportEntry>& entries) {
    std::vector<const ReportEntry*> order;
    for (const ReportEntry& e : entries) order.push_back(&e);
    // Errors come first, then failures, then passes. Within a rank, more failed requirements come
    // first, then file path in ascending order. The stable sort keeps input order for equal paths.
    std::stable_sort(order.begin(), order.end(), [](const ReportEntry* a, const ReportEntry* b) {
        if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
        const size_t fa = a->verdict.failedIds().size(), fb = b->verdict.failedIds().size();
        if (fa != fb) return fa > fb;
        return a->outcome.file < b->outcome.file;
    });
    return order;
}

// Entries that could not be analysed count only as errors and add nothing to the per-requirement
// tally. Requirements start in the order they were first seen, then a stable sort by photo count
// puts the most frequent first, with ties in first-seen order.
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
            // emplace inserts only a new id, and at->second gives its index either way.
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
    const auto count = [](size_t n) { return std::to_string(n); };
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                       html(title) + "</title><style>" + kStyle + "</style></head><body>\n";
    page += "<h1>" + html(title) + "</h1>\n<div class=\"summary\">" + count(entries.size()) +
            " photos: <span class=\"pass\">" + count(counts.passed) + " pass</span><span class=\"fail\">" +
            count(counts.failed) + " fail</span><span class=\"error\">" + count(counts.errors) +
            " not analysed</span></div>\n";
    if (!counts.failures.empty()) {
        page += "<table class=\"counts\"><tr><th>failed requirement</th><th>photos</th><th></th></tr>\n";
        // After the sort the first failure has the highest count, which is at least 1 because each
        // entry is counted as it is added.
        const size_t most = counts.failures.front().photos;
        for (const BatchCounts::Failure& f : counts.failures)
            page += "<tr><td><a href=\"#show=fail&amp;requirement=" + html(f.id) + "\">" + html(f.title) +
                    "</a></td><td align=\"right\">" + count(f.photos) + "</td><td><div class=\"bar\" style=\"width:" +
                    std::to_string(200 * f.photos / most) + "px\"></div></td></tr>\n";
        page += "</table>\n";
    }
    page += "<nav class=\"filters\">show\n";
    // The show values match the data-verdict kinds on the cards; "all" matches every card.
    const std::pair<const char*, std::string> shows[] = {{"all", "all " + count(entries.size())},
                                                         {"fail", "failed " + count(counts.failed)},
                                                         {"error", "not analysed " + count(counts.errors)},
                                                         {"pass", "passed " + count(counts.passed)}};
    for (const auto& [show, label] : shows)
        page += std::string("<a href=\"#show=") + show + "\" data-show=\"" + show + "\">" + html(label) + "</a>\n";
    if (!counts.failures.empty()) {
        // The empty first option sends the script back to showing all photos.
        page += "<select id=\"requirement\" aria-label=\"failed requirement\"><option value=\"\">failed requirement"
                "&hellip;</option>";
        for (const BatchCounts::Failure& f : counts.failures)
            page += "<option value=\"" + html(f.id) + "\">" + html(f.title) + " (" + count(f.photos) + ")</option>";
        page += "</select>\n";
    }
    page += "<span id=\"shown\"></span></nav>\n<div class=\"grid\">\n";
    // Cards get ids p1, p2 and so on in display order, and the viewer's photo parameter names
    // them. A bookmarked photo therefore refers to a position in this order.
    size_t index = 0;
    for (const ReportEntry* e : reportOrder(entries)) {
        const char* kind = rank(*e) == 0 ? "error" : (rank(*e) == 1 ? "fail" : "pass");
        const char* label = rank(*e) == 0 ? "ERROR" : (rank(*e) == 1 ? "FAIL" : "PASS");
        page += std::string("<div class=\"card ") + kind + "\" id=\"p" + std::to_string(++index) +
                "\" data-verdict=\"" + kind + "\" data-failed=\"" + html(joined(e->verdict.failedIds())) + "\">";
        // A card without a thumbnail gets a placeholder, and the script opens the viewer only for
        // cards with an image.
        if (!e->thumbnailJpeg.empty())
            page += "<img alt=\"\" title=\"click to enlarge\" src=\"data:image/jpeg;base64," + base64(e->thumbnailJpeg) +
                    "\">";
        else
            page += "<div class=\"noimg\">no image</div>";
        page += std::string("<span class=\"verdict ") + kind + "\">" + label + "</span>";
        // Falls back to the file name without its folders when the entry has no display name.
        const std::string name = e->name.empty() ? fileName(e->outcome.file) : e->name;
        page += "<div class=\"name\" title=\"" + html(e->outcome.file) + "\">" + html(name) + "</div>";
        // An entry that was not analysed lists only its error; a failed one lists each failed
        // requirement with its finding.
        if (!e->outcome.error.empty()) {
            page += "<ul><li>" + html(e->outcome.error) + "</li></ul>";
        } else if (!e->verdict.passed) {
            page += "<ul>";
            for (const RequirementResult& r : e->verdict.requirements)
                if (!r.passed) page += "<li>" + html(r.title) + ": " + html(r.finding) + "</li>";
            page += "</ul>";
        } else {
            page += "<div class=\"ok\">all " + std::to_string(e->verdict.requirements.size()) + " requirements met</div>";
        }
        page += "</div>\n";
    }
    // The script looks up "nothing", "viewer" and "shown" by id without checking for them, so
    // these elements must be present. Only the requirement select is optional.
    page += "</div>\n<div id=\"nothing\" hidden>no photo matches this filter</div>\n"
            "<div id=\"viewer\" hidden><img alt=\"\"><div class=\"about\"></div></div>\n";
    // The script goes last, so all cards and controls exist when it runs at load time.
    return page + "<script>" + kScript + "</script>\n</body></html>\n";
}

}  // namespace vela_tool

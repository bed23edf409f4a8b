// vela watchlist: a watch list kept in a file (the library keeps watch lists in memory only),
// filled with face templates and searched for the faces of a photograph.
//
// File format: the 8 bytes "VELAWL01", then per entry a little-endian int32 label, a
// little-endian int32 size and that many bytes of a serialised template.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "cli.h"
#include "json.h"
#include "matching.h"
#include "templates.h"

namespace vela_tool {

namespace {

// The 8 magic bytes have no terminator and are compared with memcmp over exactly sizeof kMagic
// bytes.
const char kMagic[8] = {'V', 'E', 'L', 'A', 'W', 'L', '0', '1'};

// One stored template and the integer label it was added under. Several entries may share a label.
struct Entry {
    int32_t label = 0;
    std::vector<unsigned char> bytes;
};

// Writes little-endian, lowest byte first: 258 becomes 02 01 00 00. Going through uint32_t makes
// -1 become FF FF FF FF.
void putInt32(std::vector<unsigned char>& out, int32_t value) {
    const uint32_t v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The inverse of putInt32: FF FF FF FF is read back as -1.
int32_t getInt32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Any failure of stat counts as "absent", not only a missing file.
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The list is checked as a whole, and the first malformed byte throws. A file holding only the
// magic is a valid empty list.
std::vector<Entry> readWatchList(const std::string& path) {
    const std::vector<unsigned char> bytes = readFileBytes(path);
    if (bytes.empty()) throw InputError(path, "the file is empty (0 bytes), not a watch list; remove it to start a new list");
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw InputError(path, "not a vela watch-list file");
    std::vector<Entry> entries;
    size_t at = sizeof kMagic;
    while (at < bytes.size()) {
        // Each entry begins with an 8-byte header: a 4-byte label and a 4-byte size.
        if (bytes.size() - at < 8) throw InputError(path, "truncated entry header at byte " + std::to_string(at));
        Entry entry;
        entry.label = getInt32(&bytes[at]);
        const int32_t size = getInt32(&bytes[at + 4]);
        at += 8;
        // The bound is tested as size > remaining rather than at + size > length, so the sum
        // cannot overflow. A negative size is rejected.
        if (size < 0 || size_t(size) > bytes.size() - at)
            throw InputError(path, "truncated template at byte " + std::to_string(at));
        entry.bytes.assign(bytes.begin() + long(at), bytes.begin() + long(at) + size);
        // Every template is validated on load, so search and add never pass a malformed entry to
        // the library.
        if (!readTemplateHeader(entry.bytes))
            throw InputError(path, "the template at byte " + std::to_string(at) + " is not a face template");
        at += size_t(size);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The file is built in memory and handed to writeFileBytes in a single call.
void writeWatchList(const std::string& path, const std::vector<Entry>& entries) {
    size_t total = sizeof kMagic;
    for (const Entry& e : entries) total += 8 + e.bytes.size();
    std::vector<unsigned char> bytes(kMagic, kMagic + sizeof kMagic);
    bytes.reserve(total);
    for (const Entry& e : entries) {
        putInt32(bytes, e.label);
        // The size is narrowed to int32_t to fit the 4-byte field that readWatchList reads back.
        putInt32(bytes, int32_t(e.bytes.size()));
        bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
    }
    writeFileBytes(path, bytes.data(), bytes.size());
}

// The whole text must be a base-10 integer within int32_t. "12x" and "" are rejected, "-3" is
// accepted. An overflow makes strtol saturate, and the range check then rejects it.
int32_t parseLabel(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        throw UsageError("LABEL must be an integer, got '" + text + "'");
    return int32_t(value);
}

// The match is case-sensitive and needs a name longer than the suffix: "a.tpl" is a template,
// while "a.TPL" and ".tpl" are loaded as photographs.
bool isTemplateFile(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".tpl") == 0; }

int runAdd(const ParsedArguments& parsed) {
    // positional[0] is "add", so a list, a label and at least one source make four arguments.
    if (parsed.positional.size() < 4) throw UsageError("give LIST LABEL and at least one IMAGE or TEMPLATE.tpl");
    const std::string& listPath = parsed.positional[1];
    const int32_t label = parseLabel(parsed.positional[2]);
    // A missing list starts empty. An existing one must parse, so a damaged list is never
    // overwritten.
    std::vector<Entry> entries = exists(listPath) ? readWatchList(listPath) : std::vector<Entry>();
    for (size_t i = 3; i < parsed.positional.size(); ++i) {
        const std::string& source = parsed.positional[i];
        Entry entry{label, {}};
        if (isTemplateFile(source)) {
            entry.bytes = readFileBytes(source);
            if (!readTemplateHeader(entry.bytes)) throw InputError(source, "not a face template");
        } else {
            entry.bytes = extractTemplate(loadPhoto(source));
        }
        entries.push_back(std::move(entry));
        std::printf("%s: added under label %d\n", source.c_str(), label);
    }
    // The list is written once, after every source has been read, so a source that throws leaves
    // the file unchanged.
    writeWatchList(listPath, entries);
    std::printf("%s: %zu entries\n", listPath.c_str(), entries.size());
    return EXIT_OK;
}

int runList(const ParsedArguments& parsed) {
    if (parsed.positional.size() != 2) throw UsageError("give LIST");
    // std::map lists the labels in ascending order, and ++ on a new key starts its count at 0.
    std::map<int32_t, int> counts;
    const std::vector<Entry> entries = readWatchList(parsed.positional[1]);
    for (const Entry& e : entries) ++counts[e.label];
    std::printf("%s: %zu entries\n", parsed.positional[1].c_str(), entries.size());
    for (const auto& [label, count] : counts) std::printf("  label %d: %d template%s\n", label, count, count == 1 ? "" : "s");
    return EXIT_OK;
}

int runRemove(const ParsedArguments& parsed) {
    if (parsed.positional.size() < 3) throw UsageError("give LIST and at least one LABEL");
    std::vector<int32_t> labels;
    for (size_t i = 2; i < parsed.positional.size(); ++i) labels.push_back(parseLabel(parsed.positional[i]));
    std::vector<Entry> entries = readWatchList(parsed.positional[1]), kept;
    std::string unknown;
    // Every requested label is checked before anything is dropped, and all unknown labels are
    // reported together, for example "7, 9".
    for (const int32_t label : labels)
        if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.label == label; }))
            unknown += (unknown.empty() ? "" : ", ") + std::to_string(label);
    // Nothing is removed when a label is not there: a mistyped label must not pass unnoticed.
    if (!unknown.empty()) throw InputError(parsed.positional[1], "no entries with label " + unknown + "; nothing removed");
    // Moving an entry out leaves entries.size() unchanged, so the difference with kept.size() is
    // the number removed.
    for (Entry& e : entries)
        if (std::find(labels.begin(), labels.end(), e.label) == labels.end()) kept.push_back(std::move(e));
    writeWatchList(parsed.positional[1], kept);
    std::printf("%s: removed %zu, %zu left\n", parsed.positional[1].c_str(), entries.size() - kept.size(), kept.size());
    return EXIT_OK;
}

// A recognition object holding the given entries; raises InputError naming the list.
int32_t recognitionObject(const std::string& listPath, const std::vector<const Entry*>& entries) {
    // The templates are concatenated into one buffer. Parallel arrays of sizes and labels tell the
    // library where each template ends and which label it carries.
    std::vector<unsigned char> data;
    std::vector<int32_t> sizes, labels;
    for (const Entry* e : entries) {
        data.insert(data.end(), e->bytes.begin(), e->bytes.end());
        sizes.push_back(int32_t(e->bytes.size()));
        labels.push_back(e->label);
    }
    int32_t id = -1;
    if (VELA_CreateRecognitionObject(&id) != VELA_OK) throw InputError(listPath, "cannot create a watch list");
    if (VELA_SvAddTemplates(id, data.data(), sizes.data(), labels.data(), int32_t(entries.size())) != VELA_OK)
        throw InputError(listPath, "the library refused a template of the list");
    return id;
}

// One label's best similarity to a single face.
struct Candidate {
    int32_t label;
    float similarity;
};

// The k labels most similar to each face, best first: every label's entries are searched as a
// watch list of their own at the faces already found, so each label gets its best similarity.
std::vector<std::vector<Candidate>> topCandidates(const std::string& listPath, const std::vector<Entry>& entries,
                                                  const Photo& photo, const int32_t* rectangles, int32_t count,
                                                  size_t k) {
    std::map<int32_t, std::vector<const Entry*>> byLabel;
    // Grouping through std::map visits the labels in ascending order. The pointers refer into
    // entries, which must outlive this call.
    for (const Entry& e : entries) byLabel[e.label].push_back(&e);
    // One list per face, indexed the same way as the rectangles that SvDetect returned.
    std::vector<std::vector<Candidate>> candidates(static_cast<size_t>(count));
    for (const auto& [label, labelEntries] : byLabel) {
        const int32_t id = recognitionObject(listPath, labelEntries);
        int32_t* found = nullptr;
        float* scores = nullptr;
        // Predicting at the given rectangles, rather than detecting again, keeps face i the same
        // face for every label.
        if (VELA_SvPredict(id, &photo.pixels, rectangles, count, &found, &scores) != VELA_OK)
            throw InputError(photo.path, "the search failed");
        for (int32_t i = 0; i < count; ++i)
            if (found[i] >= 0) candidates[size_t(i)].push_back({found[i], scores[i]});
        VELA_SvDestroyVectors(&found, &scores);
    }
    for (std::vector<Candidate>& list : candidates) {
        // The stable sort keeps equal similarities in ascending label order: labels 3 and 8 tied
        // at 0.7 stay as 3, 8.
        std::stable_sort(list.begin(), list.end(),
                         [](const Candidate& a, const Candidate& b) { return a.similarity > b.similarity; });
        if (list.size() > k) list.resize(k);
    }
    return candidates;
}

// An absent --top gives 0, which means no candidate lists. Only 1 to 1000 are accepted.
size_t parseTop(const std::optional<std::string>& text) {
    if (!text) return 0;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || value < 1 || value > 1000)
        throw UsageError("--top takes a number of candidates from 1 to 1000, got '" + *text + "'");
    return size_t(value);
}

int runSearch(const ParsedArguments& parsed) {
    // positional holds the action, the list path and the photograph.
    if (parsed.positional.size() != 3) throw UsageError("give LIST and IMAGE");
    const MatchRate rate = matchRate(parsed.value("--fmr"));
    const size_t top = parseTop(parsed.value("--top"));
    const bool asJson = parsed.has("--json");
    const std::string& listPath = parsed.positional[1];
    const std::vector<Entry> entries = readWatchList(listPath);
    const Photo photo = loadPhoto(parsed.positional[2]);

    std::vector<const Entry*> all;
    for (const Entry& e : entries) all.push_back(&e);
    // The whole list goes into one object. SvDetect finds the faces and returns the best label for
    // each of them.
    const int32_t id = recognitionObject(listPath, all);
    int32_t* rectangles = nullptr;
    int32_t count = 0;
    int32_t* found = nullptr;
    float* scores = nullptr;
    const int32_t status = VELA_SvDetect(id, &photo.pixels, &rectangles, &count, &found, &scores);
    if (status != VELA_OK) throw InputError(photo.path, "the search failed (" + failureReason(status) + ")");
    // Candidates are computed only with --top. Otherwise the vector stays empty and is never
    // indexed, because every use is guarded by top > 0.
    const std::vector<std::vector<Candidate>> candidates =
        top > 0 ? topCandidates(listPath, entries, photo, rectangles, count, top)
                : std::vector<std::vector<Candidate>>();

    // The JSON is built in text mode as well, but it is printed only when --json is given.
    JsonWriter json;
    json.beginObject().key("file").value(photo.path).key("fmr").value(rate.rate);
    json.key("threshold").value(double(rate.threshold)).key("faces").beginArray();
    if (!asJson) std::printf("%s: %d face%s\n", photo.path.c_str(), count, count == 1 ? "" : "s");
    // A null rectangle array stops the loop even when count is positive.
    for (int32_t i = 0; i < count && rectangles; ++i) {
        const int32_t* r = rectangles + 4 * i;
        // Missing label or score arrays give -1, which is reported as no match.
        const int32_t label = found ? found[i] : -1;
        const float score = scores ? scores[i] : -1.0f;
        // A face with no label is never a match, whatever its score.
        const bool match = label >= 0 && isMatch(score, rate);
        json.beginObject().key("left").value(r[0]).key("top").value(r[1]).key("right").value(r[2]);
        json.key("bottom").value(r[3]).key("label").value(label).key("similarity").value(double(score));
        json.key("match").value(match);
        if (top > 0) {
            json.key("candidates").beginArray();
            for (const Candidate& c : candidates[size_t(i)])
                json.beginObject().key("label").value(c.label).key("similarity").value(double(c.similarity))
                    .key("match").value(isMatch(c.similarity, rate)).endObject();
            json.endArray();
        }
        json.endObject();
        if (asJson) continue;
        if (label < 0)
            std::printf("  face (%d, %d, %d, %d): no match (empty list or the face could not be cut out)\n", r[0],
                        r[1], r[2], r[3]);
        else if (match)
            std::printf("  face (%d, %d, %d, %d): label %d, similarity %s: %s\n", r[0], r[1], r[2], r[3], label,
                        formatNumber(score, 4).c_str(), decisionText(score, rate).c_str());
        else
            std::printf("  face (%d, %d, %d, %d): no match (closest label %d, similarity %s; %s)\n", r[0], r[1],
                        r[2], r[3], label, formatNumber(score, 4).c_str(), decisionText(score, rate).c_str());
        // Candidates are numbered from 1. Each one is marked "(match)" on its own, against the
        // same threshold as the face.
        for (size_t c = 0; top > 0 && c < candidates[size_t(i)].size(); ++c)
            std::printf("    %zu. label %d, similarity %s%s\n", c + 1, candidates[size_t(i)][c].label,
                        formatNumber(candidates[size_t(i)][c].similarity, 4).c_str(),
                        isMatch(candidates[size_t(i)][c].similarity, rate) ? " (match)" : "");
    }
    if (asJson) std::printf("%s\n", json.endArray().endObject().text().c_str());
    // Both library arrays are released after the output has been printed.
    VELA_SvDestroyRectangles(&rectangles);
    VELA_SvDestroyVectors(&found, &scores);
    return EXIT_OK;
}

// Only the action is checked here, and each action checks its own argument count.
int runWatchList(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {"--json"}, {"--fmr", "--top"});
    if (parsed.positional.empty()) throw UsageError("give add, search, list or remove");
    const std::string& action = parsed.positional[0];
    if (action == "add") return runAdd(parsed);
    if (action == "search") return runSearch(parsed);
    if (action == "list") return runList(parsed);
    if (action == "remove") return runRemove(parsed);
    throw UsageError("unknown action '" + action + "': give add, search, list or remove");
}

}  // namespace

// Registers "watchlist" with the help for all four actions.
VELA_TOOL_COMMAND(Command{
    "watchlist", "watchlist add|search|list|remove LIST ...",
    "keep a watch list of known faces in a file and search photographs for them",
    "  watchlist add LIST LABEL IMAGE|TEMPLATE.tpl...  add faces under an integer label (LIST is created)\n"
    "  watchlist search LIST IMAGE [--fmr 1%|0.1%] [--top K] [--json]\n"
    "                                                  every face found: the best label and its similarity,\n"
    "                                                  \"no match\" below the threshold of the false-match rate\n"
    "                                                  (1% unless --fmr says 0.1%); --top K lists the k most\n"
    "                                                  similar labels with their similarities\n"
    "  watchlist list LIST                             the labels and how many templates each has\n"
    "  watchlist remove LIST LABEL...                  drop every template with these labels (a label not in\n"
    "                                                  the list is an error and nothing is removed)\n"
    "  add and remove write LIST.vela-tmp.PID.XXXXXX beside the list and rename it over the list, so a\n"
    "  killed run leaves the old list or the new one; a temporary file a killed run left is removed by\n"
    "  the next successful write once no process PID runs (a running writer's file is left alone).",
    runWatchList});

}  // namespace vela_tool

// vela batch: analyses a folder or a list of photographs on worker threads, writes one JSON
// line per photo in input order, and optionally an HTML report.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "analysis.h"
#include "annotate.h"
#include "cli.h"
#include "report_html.h"

namespace vela_tool {

namespace {

// One worker per core: more only wait for a core, fewer leave one idle.
int defaultWorkers() { return int(std::max(1u, std::thread::hardware_concurrency())); }
// The report shows each photo small and enlarges it on a click: one picture serves both, tall
// enough to judge the face when enlarged (about 30 kB as a JPEG).
constexpr int kPreviewHeight = 480;

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The files of a batch: the path to open and the name the report shows.
struct BatchInput {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> skipped;  // folders left out, each with the reason
};

// Adds every entry of `folder` (a path relative to `top`, empty for `top` itself) in name order,
// descending into each subfolder where it stands, so a folder's files stay together. Hidden
// entries are left out; links to folders are not followed (they could lead round in a circle).
// Files that are not photographs are kept, so that they appear in the output with their error.
void addFolder(const std::string& top, const std::string& folder, BatchInput& input) {
    namespace fs = std::filesystem;
    const std::string base = top + (top.back() == '/' ? "" : "/");
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(base + folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        if (folder.empty()) throw InputError(top, "cannot open the folder (" + error.message() + ")");
        input.skipped.push_back(base + folder + ": cannot be read (" + error.message() + ")");
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name[0] == '.') continue;
        const std::string relative = folder.empty() ? name : folder + "/" + name;
        const fs::file_status linkStatus = fs::symlink_status(base + relative, error);
        if (isFolder(base + relative)) {
            if (fs::is_symlink(linkStatus))
                input.skipped.push_back(base + relative + ": a link to a folder, not followed");
            else
                addFolder(top, relative, input);
            continue;
        }
        input.paths.push_back(base + relative);
        input.names.push_back(relative);
    }
}

// One path per line; blank lines and lines starting with '#' are skipped.
BatchInput listEntries(const std::string& listFile) {
    struct stat info;
    if (::stat(listFile.c_str(), &info) != 0)
        throw InputError(listFile, std::string("no such folder or list file (") + std::strerror(errno) + ")");
    std::ifstream in(listFile);
    if (!in) throw InputError(listFile, "cannot open the list");
    BatchInput input;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        input.paths.push_back(line.substr(start));
        input.names.push_back(input.paths.back());
    }
    return input;
}

struct Slot {
    bool done = false;
    ReportEntry entry;
};

class ProgressBar {
public:
    explicit ProgressBar(size_t total) : m_total(total), m_enabled(::isatty(STDERR_FILENO)) {}

    void show(size_t done, size_t passed, size_t failed, size_t errors, double seconds) {
        if (!m_enabled) return;
        const int width = 30;
        const int filled = m_total ? int(width * done / m_total) : width;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(width - filled), '-');
        std::string eta;
        if (done > 0 && done < m_total)
            eta = "  about " + std::to_string(int(seconds / done * (m_total - done) + 0.5)) + " s left";
        std::fprintf(stderr, "\r[%s] %zu/%zu  %zu pass  %zu fail  %zu errors%s\033[K", bar.c_str(), done, m_total,
                     passed, failed, errors, eta.c_str());
        std::fflush(stderr);
    }

    void finish() {
        if (m_enabled) std::fputc('\n', stderr);
    }

private:
    size_t m_total;
    bool m_enabled;
};

std::string summaryText(const std::vector<ReportEntry>& entries, double seconds, int workers) {
    const BatchCounts counts = countBatch(entries);
    std::string text = std::to_string(entries.size()) + " photos in " + formatNumber(seconds, 1) + " s (" +
                       formatNumber(seconds > 0 ? entries.size() / seconds : 0, 2) + " per second, " +
                       std::to_string(workers) + " workers): " + std::to_string(counts.passed) + " pass, " +
                       std::to_string(counts.failed) + " fail, " + std::to_string(counts.errors) +
                       " could not be analysed\n";
    if (!counts.failures.empty()) {
        text += "failed requirements:";
        for (const BatchCounts::Failure& f : counts.failures) text += " " + f.id + " " + std::to_string(f.photos) + ",";
        text.back() = '\n';
    }
    return text;
}

int runBatch(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {"--strict"}, {"--jsonl", "--report", "--workers"});
    if (parsed.positional.size() != 1) throw UsageError("give one DIR or LIST");
    const auto jsonlPath = parsed.value("--jsonl");
    if (!jsonlPath) throw UsageError("--jsonl OUT is required");
    const auto reportPath = parsed.value("--report");
    int workers = defaultWorkers();
    if (const auto text = parsed.value("--workers")) {
        workers = std::atoi(text->c_str());
        if (workers < 1 || workers > 64) throw UsageError("--workers wants a number from 1 to 64");
    }
    const std::string& source = parsed.positional[0];
    BatchInput input;
    if (isFolder(source)) addFolder(source, "", input);
    else input = listEntries(source);
    for (const std::string& skipped : input.skipped) std::fprintf(stderr, "vela: %s; left out\n", skipped.c_str());
    if (input.paths.empty())
        throw InputError(source, isFolder(source) ? "no files in the folder or its subfolders (hidden ones are left out)"
                                                  : "the list names no files");
    const std::vector<std::string>& paths = input.paths;

    std::ofstream jsonl(*jsonlPath, std::ios::trunc);
    if (!jsonl) throw InputError(*jsonlPath, "cannot write");

    std::vector<Slot> slots(paths.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    const bool wantThumbnails = reportPath.has_value();
    const auto work = [&]() {
        for (size_t i = next++; i < paths.size(); i = next++) {
            ReportEntry entry;
            entry.name = input.names[i];
            Photo photo;
            entry.outcome = analyseFile(paths[i], std::nullopt, &photo);
            entry.verdict = judge(entry.outcome);
            if (wantThumbnails && !photo.pixels.empty())
                cv::imencode(".jpg", markedThumbnail(photo, entry.outcome, kPreviewHeight), entry.thumbnailJpeg,
                             {cv::IMWRITE_JPEG_QUALITY, 80});
            std::lock_guard<std::mutex> lock(mutex);
            slots[i].entry = std::move(entry);
            slots[i].done = true;
            finished.notify_one();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start]() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The workers are the batch's parallelism: each analyses its photo on its own thread. OpenCV's
    // own threads inside each photo would only compete with the other workers for the same cores
    // (the parallel part, the face search, is most of an analysis), so they are turned off unless
    // OPENCV_FOR_THREADS_NUM asks for them.
    if (!std::getenv("OPENCV_FOR_THREADS_NUM")) cv::setNumThreads(1);
    std::vector<std::thread> threads;
    const int threadCount = std::max(1, std::min<int>(workers, int(paths.size())));
    for (int t = 0; t < threadCount; ++t) threads.emplace_back(work);

    // Lines go out in input order as soon as every earlier photo is done.
    ProgressBar progress(paths.size());
    size_t written = 0, passed = 0, failed = 0, errors = 0;
    while (written < paths.size()) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return slots[written].done; });
        while (written < paths.size() && slots[written].done) {
            const ReportEntry& e = slots[written].entry;
            jsonl << outcomeJson(e.outcome, e.verdict, false) << '\n';
            if (!e.outcome.error.empty()) ++errors;
            else if (e.verdict.passed) ++passed;
            else ++failed;
            ++written;
        }
        lock.unlock();
        progress.show(written, passed, failed, errors, elapsed());
    }
    for (std::thread& t : threads) t.join();
    progress.finish();
    jsonl.flush();
    if (!jsonl) throw InputError(*jsonlPath, "write error");

    std::vector<ReportEntry> entries;
    for (Slot& s : slots) entries.push_back(std::move(s.entry));
    if (reportPath) {
        const std::string page = batchReportHtml(entries, "vela batch report: " + source);
        writeFileBytes(*reportPath, page.data(), page.size());
    }
    std::fputs(summaryText(entries, elapsed(), threadCount).c_str(), stdout);
    std::printf("results: %s%s\n", jsonlPath->c_str(), reportPath ? ("; report: " + *reportPath).c_str() : "");
    if (errors == entries.size())
        throw InputError(source, "none of the " + std::to_string(errors) + " files could be analysed");
    return parsed.has("--strict") && (failed > 0 || errors > 0) ? EXIT_FAILS : EXIT_OK;
}

}  // namespace

VELA_TOOL_COMMAND(Command{
    "batch", "batch DIR|LIST --jsonl OUT [--report OUT.html] [--workers N] [--strict]",
    "analyse many photographs: one JSON line each, a summary, an HTML report",
    "  DIR                every file in the folder and its subfolders, in name order (hidden files and\n"
    "                     folders are left out, links to folders are not followed; the report names each\n"
    "                     file by its path inside DIR)\n"
    "  LIST               a text file with one path per line, relative to the current folder ('#' starts\n"
    "                     a comment line)\n"
    "  --jsonl OUT        one JSON object per photo, in input order; unreadable files carry \"error\"\n"
    "  --report OUT.html  a self-contained page: thumbnails with their verdicts, failures first; buttons\n"
    "                     and a list filter the photos by verdict or failed requirement, a click on a\n"
    "                     thumbnail enlarges it\n"
    "  --workers N        photos analysed at the same time, each on one thread (default: one per core)\n"
    "  --strict           exit with 1 when a photo fails a requirement or cannot be read\n"
    "A progress bar is drawn on the standard error stream when it is a terminal. Exit 2 when there is\n"
    "no file to analyse or none of them could be analysed (the results are still written).",
    runBatch});

}  // namespace vela_tool

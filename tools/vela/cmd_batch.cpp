// vela batch: analyses a folder or a list of photographs on two worker threads, writes one JSON
// line per photo in input order, and optionally an HTML report.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "analysis.h"
#include "annotate.h"
#include "cli.h"
#include "report_html.h"

namespace vela_tool {

namespace {

// The machine has two cores; more workers than that only wait on each other.
constexpr int kDefaultWorkers = 2;
constexpr int kThumbnailHeight = 180;

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Every entry of the folder except hidden ones and subfolders, in name order: files that are
// not photographs are kept, so that they appear in the output with their error.
std::vector<std::string> folderEntries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw InputError(folder, "cannot open the folder");
    std::vector<std::string> paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        if (!isFolder(path)) paths.push_back(path);
    }
    ::closedir(dir);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// One path per line; blank lines and lines starting with '#' are skipped.
std::vector<std::string> listEntries(const std::string& listFile) {
    std::ifstream in(listFile);
    if (!in) throw InputError(listFile, "cannot open the list");
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        paths.push_back(line.substr(start));
    }
    return paths;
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
    const ParsedArguments parsed = parseArguments(args, {"--strict"}, {"--jsonl", "--report", "--workers", "--profile"});
    if (parsed.positional.size() != 1) throw UsageError("give one DIR or LIST");
    const auto jsonlPath = parsed.value("--jsonl");
    if (!jsonlPath) throw UsageError("--jsonl OUT is required");
    const auto reportPath = parsed.value("--report");
    int workers = kDefaultWorkers;
    if (const auto text = parsed.value("--workers")) {
        workers = std::atoi(text->c_str());
        if (workers < 1 || workers > 64) throw UsageError("--workers wants a number from 1 to 64");
    }
    const std::string profile = parsed.value("--profile").value_or("");
    checkProfile(profile);
    const std::string& input = parsed.positional[0];
    const std::vector<std::string> paths = isFolder(input) ? folderEntries(input) : listEntries(input);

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
            Photo photo;
            entry.outcome = analyseFile(paths[i], std::nullopt, &photo);
            entry.verdict = judge(entry.outcome, profile);
            if (wantThumbnails && !photo.pixels.empty())
                cv::imencode(".jpg", markedThumbnail(photo, entry.outcome, kThumbnailHeight), entry.thumbnailJpeg,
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
        const std::string page = batchReportHtml(entries, "vela batch report: " + input);
        writeFileBytes(*reportPath, page.data(), page.size());
    }
    std::fputs(summaryText(entries, elapsed(), threadCount).c_str(), stdout);
    std::printf("results: %s%s\n", jsonlPath->c_str(), reportPath ? ("; report: " + *reportPath).c_str() : "");
    return parsed.has("--strict") && (failed > 0 || errors > 0) ? EXIT_FAILS : EXIT_OK;
}

}  // namespace

VELA_TOOL_COMMAND(Command{
    "batch", "batch DIR|LIST --jsonl OUT [--report OUT.html] [--workers N] [--profile TEXT] [--strict]",
    "analyse many photographs: one JSON line each, a summary, an HTML report",
    "  DIR                every file in the folder (not hidden ones, not subfolders), in name order\n"
    "  LIST               a text file with one path per line, relative to the current folder ('#' starts\n"
    "                     a comment line)\n"
    "  --jsonl OUT        one JSON object per photo, in input order; unreadable files carry \"error\"\n"
    "  --report OUT.html  a self-contained page: thumbnails with their verdicts, failures first\n"
    "  --workers N        worker threads (default 2)\n"
    "  --profile TEXT     requirements switched off or limits changed, e.g. \"glasses=off;head_pose.yaw=8\"\n"
    "  --strict           exit with 1 when a photo fails a requirement or cannot be read\n"
    "A progress bar is drawn on the standard error stream when it is a terminal.",
    runBatch});

}  // namespace vela_tool

// The library's exports timed on real portraits of about 0.5, 2, 8 and 24 megapixels, next to two
// common face finders run on the same images in the same process: OpenCV's frontal-face cascade
// alone, and dlib's HOG face detector with its 68-point shape model. After the Google Benchmark
// table comes a summary: medians per size, the ratios vela / peer, and the peak memory of one
// call of each case measured in a process of its own.
//
// The portrait is made at run time: the first neutral frontal photograph of the shared data's
// London set with its pupil points (VELA_SHARED_DATA, or ../shared/data beside the source), else
// the astronaut portrait python3-skimage ships; --portrait=FILE --eyes=ax,ay,bx,by picks another.
// Nothing of it is kept. Exports that need a part this build does not have yet are skipped with
// the reason.
//
// Own flags (before Google Benchmark's): --portrait, --eyes, --sizes=0.5,2,8,24 (megapixels),
// --repetitions=5, --threads=1 (OpenCV threads for every case), --memory=1.
// --profile=CASE --calls=N skips the table: one untimed call of the case on each size, then N
// calls inside velaBenchProfiledCalls, for a profiler, e.g.
//   valgrind --tool=callgrind --toggle-collect=velaBenchProfiledCalls vela_export_bench
//     --profile=vela/analysis_given_eyes --sizes=2 --calls=10
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detect/face_detection.h"
#include "vela/vela.h"

// Face location and template extraction answer only once their models and eye location are in
// the library; until the public header declares them they are declared here.
extern "C" {
// Both are called below with the address of the portrait's cv::Mat, and any status other than
// VELA_OK becomes a skip reason through statusReason rather than a failure.
VELA_API int32_t VELA_LocateFacesEx(const VelaMat* image, int32_t** rectangles, int32_t* count);
// The template case passes a 1024-byte stack buffer, with its capacity given by pointer through
// TemplateBuffer.
VELA_API int32_t VELA_ExtractTemplateMat(const VelaMat* image, TemplateBuffer* buffer);
}

#ifdef VELA_BENCH_DLIB
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- Options ---------------------------------------------------------------------------------

struct Options {
    // Empty means the shared data, then the astronaut image, are searched; when set, --eyes must
    // supply exactly four numbers or loadPortrait gives up.
    std::string portrait;
    std::vector<float> eyes;  // ax, ay, bx, by when given
    // Megapixel targets; each becomes one Sized image, one benchmark per per-size case and one
    // summary column. Items are read with atof, so unreadable text becomes 0.
    std::vector<double> sizes = {0.5, 2, 8, 24};
    // Clamped to at least 1; with 1 the summary takes the single iteration row instead of a median
    // aggregate.
    int repetitions = 5;
    // Passed to cv::setNumThreads both in the main process and in every memory-measuring child.
    int threads = 1;
    // When true and not profiling, every selected case and size is measured once in a forked
    // process before any timing.
    bool memory = true;
    // A case name; when non-empty, main runs profileCase and skips both the memory phase and the
    // benchmark table.
    std::string profile;
    // Calls per size inside velaBenchProfiledCalls, at least 1; also the divisor for the per-call
    // times profileCase prints.
    int calls = 10;
    std::string filter;  // Google Benchmark's --benchmark_filter, read to skip unselected warm-ups
};

// Filled by parseOptions before anything else reads it; forked children see the same values.
Options g_options;

// Splits on commas, and an empty item still yields a value: "0.5,,2" gives 0.5, 0, 2, because atof
// of an empty string is 0.
std::vector<double> numberList(const std::string& text) {
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::atof(item.c_str()));
    return values;
}

// Takes this program's flags out of argv; the rest goes to Google Benchmark.
void parseOptions(int& argc, char** argv) {
    // kept is the next write slot in argv; argv[0] stays, and each argument not taken here is
    // moved down so Google Benchmark gets a compacted list.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the text after the flag when arg starts with it, pointing into argv itself so
        // the pointer outlives arg; otherwise nullptr. "--calls=" alone yields an empty string.
        const auto value = [&](const char* flag) -> const char* {
            const size_t n = std::strlen(flag);
            return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--portrait=")) {
            g_options.portrait = v;
        } else if (const char* v = value("--eyes=")) {
            for (double e : numberList(v)) g_options.eyes.push_back(float(e));
        } else if (const char* v = value("--sizes=")) {
            g_options.sizes = numberList(v);
        } else if (const char* v = value("--repetitions=")) {
            // Values below 1, and unreadable text that atoi turns into 0, become 1.
            g_options.repetitions = std::max(1, std::atoi(v));
        } else if (const char* v = value("--threads=")) {
            // Not clamped: the value goes to OpenCV as atoi returns it.
            g_options.threads = std::atoi(v);
        } else if (const char* v = value("--memory=")) {
            g_options.memory = std::atoi(v) != 0;
        } else if (const char* v = value("--profile=")) {
            g_options.profile = v;
        } else if (const char* v = value("--calls=")) {
            g_options.calls = std::max(1, std::atoi(v));
        } else {
            // The filter is copied, not consumed: the argument still reaches Google Benchmark,
            // which applies it, while the copy lets warm-ups and memory children be skipped for
            // unselected names.
            if (const char* v = value("--benchmark_filter=")) g_options.filter = v;
            argv[kept++] = argv[i];
        }
    }
    // benchmark::Initialize later reads this reduced count.
    argc = kept;
}

// ---- Portraits -------------------------------------------------------------------------------

struct Portrait {
    // Loaded as 3-channel BGR; an empty Mat is how a failed load is reported to main.
    cv::Mat image;
    cv::Point2f eyeA, eyeB;  // eye A on the image's right
    // Printed once by main to say where the image came from.
    std::string origin;
};

// The environment variable wins whenever it is set; otherwise the compile-time
// VELA_BENCH_SHARED_DATA string is used.
std::string sharedDataDir() {
    if (const char* env = std::getenv("VELA_SHARED_DATA")) return env;
    return VELA_BENCH_SHARED_DATA;
}

// The first two points of a London-set template are the pupils: the image's left eye, then its right.
bool readPupils(const fs::path& tem, cv::Point2f& left, cv::Point2f& right) {
    // Reads whitespace-separated numbers: a count, then two x y pairs. A missing file or
    // non-numeric text fails the read, and a count below 2 also rejects the file.
    std::ifstream in(tem);
    int count = 0;
    return bool(in >> count >> left.x >> left.y >> right.x >> right.y) && count >= 2;
}

// Tries three sources in order: the --portrait file, the first usable .jpg of the shared data
// folder in sorted name order, then the astronaut image. A default Portrait with an empty image
// signals failure.
Portrait loadPortrait() {
    Portrait p;
    if (!g_options.portrait.empty()) {
        p.image = cv::imread(g_options.portrait, cv::IMREAD_COLOR);
        // A given portrait never falls back to the other sources: a failed decode or an eye count
        // other than four ends the search.
        if (p.image.empty() || g_options.eyes.size() != 4) return Portrait();
        p.eyeA = {g_options.eyes[0], g_options.eyes[1]};
        p.eyeB = {g_options.eyes[2], g_options.eyes[3]};
        p.origin = g_options.portrait;
        return p;
    }
    const fs::path folder = fs::path(sharedDataDir()) / "frl_london_set" / "neutral_front";
    // The error_code overloads keep a missing or unreadable folder from throwing; it just leads to
    // the fallback.
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        std::vector<fs::path> photos;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
        // Sorting makes "first" the same on every run, since directory iteration order is
        // unspecified.
        std::sort(photos.begin(), photos.end());
        for (const fs::path& photo : photos) {
            cv::Point2f left, right;
            // Each photo's point file sits beside it with the .tem extension; photos without
            // readable pupils are passed over, as are images that fail to decode.
            if (!readPupils(fs::path(photo).replace_extension(".tem"), left, right)) continue;
            p.image = cv::imread(photo.string(), cv::IMREAD_COLOR);
            if (p.image.empty()) continue;
            // The template lists the image's left pupil first, so that one becomes eye B and the
            // second becomes eye A, keeping the Portrait rule of eye A on the image's right.
            p.eyeA = right;
            p.eyeB = left;
            p.origin = photo.string() + " (shared data)";
            return p;
        }
    }
    // Also reached when the folder exists but no photo in it qualified.
    std::printf("shared data (%s) not present: using the astronaut portrait\n", folder.string().c_str());
    p.image = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    // Fixed pixel positions of the eyes in that file, eye A again the one with the larger x.
    p.eyeA = {246.5f, 103.0f};
    p.eyeB = {201.5f, 100.5f};
    p.origin = "python3-skimage astronaut.png";
    // If the file cannot be read, the eye points and origin are dropped with it and the empty
    // Portrait is returned.
    return p.image.empty() ? Portrait() : p;
}

// One size of the portrait, with everything the cases read.
struct Sized {
    // Also the key in g_medians and g_peaks and part of the JPEG name, so equal sizes share one
    // entry.
    double megapixels = 0;
    cv::Mat image;
    ImageAnalysisResult eyes{};  // the eyes filled in, as a caller gives them
    std::string jpegPath;        // the same pixels as a JPEG file (quality 95), made on demand
};

Sized makeSized(const Portrait& portrait, double megapixels) {
    Sized s;
    s.megapixels = megapixels;
    const double scale = std::sqrt(megapixels * 1e6 / double(portrait.image.total()));
    const cv::Size size(int(std::lround(portrait.image.cols * scale)), int(std::lround(portrait.image.rows * scale)));
    // INTER_AREA when shrinking, INTER_CUBIC when enlarging; a scale of exactly 1 takes the cubic
    // branch.
    cv::resize(portrait.image, s.image, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    // Eye points scale by the same factor and are rounded to whole pixels.
    s.eyes.eyeAX = int(std::lround(portrait.eyeA.x * scale));
    s.eyes.eyeAY = int(std::lround(portrait.eyeA.y * scale));
    s.eyes.eyeBX = int(std::lround(portrait.eyeB.x * scale));
    s.eyes.eyeBY = int(std::lround(portrait.eyeB.y * scale));
    return s;
}

// Set in main from mkdtemp before any case runs; removed with everything in it at the end of main.
std::string g_tempDir;

// Encodes the file only on the first request and caches the path in the Sized, so the timed calls
// of the file case exclude encoding. The name carries the size in %g form: 0.5 MP gives
// portrait_0.5.jpg.
const std::string& jpegOf(Sized& s) {
    if (s.jpegPath.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/portrait_%g.jpg", s.megapixels);
        s.jpegPath = g_tempDir + name;
        cv::imwrite(s.jpegPath, s.image, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    return s.jpegPath;
}

// Describes the Mat's pixels without copying them, so the Sized must outlive the buffer. The byte
// count rows x cols x 3 matches a continuous 8-bit 3-channel Mat, which is what resize produces
// here; the other fields stay zero.
ImageBuffer rawBuffer(const Sized& s) {
    ImageBuffer b{};
    b.data = s.image.data;
    b.dataSize = int32_t(s.image.total() * 3);
    b.width = s.image.cols;
    b.height = s.image.rows;
    return b;
}

// ---- Peers -----------------------------------------------------------------------------------

cv::CascadeClassifier& peerCascade() {
    // Loaded on first use and kept for the process; if neither folder has the file it stays empty,
    // and every later call tries the load again.
    static cv::CascadeClassifier cascade;
    if (cascade.empty()) {
        for (const char* folder : {"/usr/share/opencv4/haarcascades/", "/usr/share/opencv/haarcascades/"})
            if (cascade.load(std::string(folder) + "haarcascade_frontalface_alt.xml")) break;
    }
    return cascade;
}

#ifdef VELA_BENCH_DLIB
// Construction deserialises the shape model from VELA_DLIB_SHAPE_MODEL, so the first dlibPeer()
// call is slow; registerCases makes that call outside the timing.
struct DlibPeer {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    DlibPeer() { dlib::deserialize(VELA_DLIB_SHAPE_MODEL) >> predictor; }
};

DlibPeer& dlibPeer() {
    // A function-local static, built once on first use.
    static DlibPeer peer;
    return peer;
}
#endif

// ---- Cases -----------------------------------------------------------------------------------

// One call of an export or a peer on one size; returns "" or why the case cannot run here.
using CaseCall = std::function<std::string(Sized&)>;

struct Case {
    // The prefix groups cases into vela/, floor/ and peer/; benchmark names append /<size>MP.
    std::string name;
    bool perSize;  // false: the same work at every size, timed once
    CaseCall call;
};

// Used where a failing status is read as the part being absent from this build; the text becomes
// the skip reason shown in the table and the summary.
std::string statusReason(const char* what, int32_t status) {
    return std::string(what) + " not in this build (status " + std::to_string(status) + ")";
}

std::vector<Case> makeCases() {
    std::vector<Case> cases;
    // Copied from s.eyes on every call, so each call starts from the same given eyes; the last
    // argument 0 goes with the eyes being supplied.
    cases.push_back({"vela/analysis_given_eyes", true, [](Sized& s) -> std::string {
                         ImageAnalysisResult r = s.eyes;
                         const int32_t status = VELA_RunImageAnalysisMat(&s.image, &r, 0);
                         return status == VELA_OK ? "" : "analysis failed (status " + std::to_string(status) + ")";
                     }});
    cases.push_back({"vela/analysis_file_given_eyes", true, [](Sized& s) -> std::string {
                         // The JPEG is written during the untimed first call, so the timed calls
                         // include reading and decoding the file but not encoding it.
                         const std::string& path = jpegOf(s);
                         ImageAnalysisResult r = s.eyes;
                         const int32_t status = VELA_RunImageAnalysis(path.c_str(), &r, 0);
                         return status == VELA_OK ? "" : "analysis failed (status " + std::to_string(status) + ")";
                     }});
    cases.push_back({"vela/analysis_located_eyes", true, [](Sized& s) -> std::string {
                         ImageAnalysisResult r{};
                         // The last argument 1 goes with the located-eyes case; eye A still at (0,
                         // 0) afterwards is treated as nothing having been written.
                         const int32_t status = VELA_RunImageAnalysisMat(&s.image, &r, 1);
                         if (status != VELA_OK) return statusReason("face and eye location", status);
                         if (r.eyeAX == 0 && r.eyeAY == 0) return "eye location not in this build (no eyes written)";
                         return "";
                     }});
    cases.push_back({"vela/measure_face", true, [](Sized& s) -> std::string {
                         VelaMeasures measures{};
                         // The struct's own size is filled in before the call, alongside the
                         // zeroed fields.
                         measures.size = sizeof measures;
                         const int32_t status = VELA_MeasureFaceMat(&s.image, &measures, 1);
                         if (status != VELA_OK) return statusReason("measured analysis", status);
                         // Success alone is not enough: the available mask must also include the
                         // landmark flag.
                         if (!(measures.available & VELA_MEASURED_LANDMARKS)) return "no landmarks measured";
                         return "";
                     }});
    cases.push_back({"vela/crop", true, [](Sized& s) -> std::string {
                         CroppedImage* crop = nullptr;
                         const int32_t status = VELA_CropPictureMat(&s.image, s.eyes, &crop);
                         if (status != VELA_OK) return "crop failed (status " + std::to_string(status) + ")";
                         // Freed inside the timed call, so releasing the crop is part of every
                         // iteration.
                         VELA_FreeCroppedImage(&crop);
                         return "";
                     }});
    cases.push_back({"vela/template", true, [](Sized& s) -> std::string {
                         unsigned char bytes[1024];
                         int32_t size = sizeof bytes;
                         TemplateBuffer buffer{bytes, &size};
                         const int32_t status = VELA_ExtractTemplateMat(&s.image, &buffer);
                         return status == VELA_OK ? "" : statusReason("template extraction", status);
                     }});
    cases.push_back({"vela/locate_faces", true, [](Sized& s) -> std::string {
                         // On success the rectangles are released with the library's own function,
                         // so every iteration includes that release.
                         int32_t* rectangles = nullptr;
                         int32_t count = 0;
                         const int32_t status = VELA_LocateFacesEx(&s.image, &rectangles, &count);
                         if (status != VELA_OK) return statusReason("face location", status);
                         VELA_SvDestroyRectangles(&rectangles);
                         return "";
                     }});
    cases.push_back({"vela/white_balance", true, [](Sized& s) -> std::string {
                         const ImageBuffer b = rawBuffer(s);
                         int32_t steps[2];
                         // The two steps are written into a throwaway array; only the status
                         // decides the result.
                         return VELA_EvalWhiteBalanceCompensation(&b, steps) == VELA_OK ? "" : "white balance failed";
                     }});
    cases.push_back({"vela/panel_frame", true, [](Sized& s) -> std::string {
                         const ImageBuffer b = rawBuffer(s);
                         PanelFrame frame;
                         VELA_FindPanelFrame(&b, &frame);  // -1 (no panel) is an answer too
                         return "";
                     }});
    cases.push_back({"vela/contrast_brightness", false, [](Sized& s) -> std::string {
                         // The crop is made once per size and kept; only the adjustment is timed.
                         static std::map<const Sized*, CroppedImage*> crops;
                         // A reference into the map, so a successful crop is stored for later
                         // calls; a failed crop leaves null and is tried again next time. The key
                         // is the Sized's address, which stays fixed once the sizes vector is
                         // built.
                         CroppedImage*& crop = crops[&s];
                         if (!crop && VELA_CropPictureMat(&s.image, s.eyes, &crop) != VELA_OK) return "crop failed";
                         OutputImage* out = nullptr;
                         // Contrast 1.2 and brightness -10 are fixed; each output is freed at
                         // once.
                         if (VELA_ChangeContrastAndBrightness(crop, &out, 1.2f, -10.0f) != VELA_OK) return "adjustment failed";
                         VELA_FreeImage(&out);
                         return "";
                     }});
    cases.push_back({"vela/compare", false, [](Sized&) -> std::string {
                         // Two type-8 templates of 128 big-endian floats.
                         static const std::vector<unsigned char> a = [] {
                             // Nine header bytes as written, followed by 128 floats, for 9 + 128 x
                             // 4 = 521 bytes in all.
                             std::vector<unsigned char> t = {0, 0, 0, 8, 90, 0, 0, 0, 128};
                             for (int i = 0; i < 128; ++i) {
                                 // cos(0.1 i) / 8 keeps every value within ±0.125.
                                 const float v = float(std::cos(0.1 * i)) / 8.0f;
                                 uint32_t bits;
                                 std::memcpy(&bits, &v, 4);
                                 // Shifts of 24, 16, 8 and 0 write the most significant byte first
                                 // on any host: 0.125f, the value at i = 0, has bits 0x3E000000
                                 // and becomes 3E 00 00 00.
                                 for (int k = 3; k >= 0; --k) t.push_back((bits >> (8 * k)) & 0xFF);
                             }
                             return t;
                         }();
                         int32_t sizeA = int32_t(a.size()), sizeB = sizeA;
                         // Both buffers point at the same bytes, so the template is compared with
                         // itself; const_cast is needed because TemplateBuffer holds a non-const
                         // pointer.
                         TemplateBuffer ta{const_cast<unsigned char*>(a.data()), &sizeA};
                         TemplateBuffer tb{const_cast<unsigned char*>(a.data()), &sizeB};
                         float score = 0;
                         return VELA_CompareFaces(ta, tb, &score) == VELA_OK ? "" : "compare failed";
                     }});
    // The fixed face-detection stage alone, the floor under the exports that search for faces:
    // detection images and cascade runs as the analysis and template extraction make them (four
    // images, smallest face 12 % of the shorter side, at least 160 pixels) and as face location
    // makes them (two images, smallest face 50 pixels), without the verifier.
    cases.push_back({"floor/analysis_detection", true, [](Sized& s) -> std::string {
                         // After the first, untimed call, whatever this call costs stays inside
                         // the timed loop, as it would in the exports.
                         vela::ensureDetectionModels();
                         std::vector<cv::Rect> candidates;
                         // The candidates are thrown away; only the time of the detection stage
                         // matters.
                         vela::detectFaceCandidates(vela::ImageSource(s.image), candidates, true, cv::Size());
                         return "";
                     }});
    cases.push_back({"floor/location_detection", true, [](Sized& s) -> std::string {
                         vela::ensureDetectionModels();
                         std::vector<cv::Rect> candidates;
                         vela::detectFaceCandidates(vela::ImageSource(s.image), candidates, false, cv::Size(50, 50));
                         return "";
                     }});
    cases.push_back({"peer/opencv_cascade_alt", true, [](Sized& s) -> std::string {
                         cv::CascadeClassifier& cascade = peerCascade();
                         if (cascade.empty()) return "haarcascade_frontalface_alt.xml not found";
                         cv::Mat grey;
                         // The grey conversion counts in the peer's time, since the cascade works
                         // on a single channel.
                         cv::cvtColor(s.image, grey, cv::COLOR_BGR2GRAY);
                         // Scale step 1.1 and 3 neighbours; the minimum size comes from vela's own
                         // rule, so both search the same range of face sizes.
                         std::vector<cv::Rect> faces;
                         // The smallest face vela's own cascade stage looks for.
                         cascade.detectMultiScale(grey, faces, 1.1, 3, 0,
                                                  vela::minimumFaceSize(grey.size(), cv::Size()));
                         return "";
                     }});
    cases.push_back({"peer/dlib_hog_68_landmarks", true, [](Sized& s) -> std::string {
#ifdef VELA_BENCH_DLIB
                         // Detector and model are shared across calls; only detection and shape
                         // prediction fall inside the timing.
                         DlibPeer& peer = dlibPeer();
                         const dlib::cv_image<dlib::bgr_pixel> image(s.image);
                         const std::vector<dlib::rectangle> faces = peer.detector(image);
                         std::vector<dlib::full_object_detection> shapes;
                         // One 68-point shape per detected face; finding no face still counts as a
                         // completed call.
                         for (const dlib::rectangle& face : faces) shapes.push_back(peer.predictor(image, face));
                         // Keeps the compiler from dropping the shapes as unused.
                         benchmark::DoNotOptimize(shapes.data());
                         return "";
#else
                         (void)s;
                         return "dlib (libdlib-dev) not found when this program was built";
#endif
                     }});
    return cases;
}

// ---- Timing ----------------------------------------------------------------------------------

struct Medians {
    double real = -1, cpu = -1;  // milliseconds; -1 when the case did not run
    // Google Benchmark's error message when the case was skipped with a reason.
    std::string skipped;
};

std::map<std::string, std::map<double, Medians>> g_medians;  // case -> megapixels -> medians
std::map<std::string, std::pair<std::string, double>> g_benchmarkKey;  // benchmark name -> case, size

// Prints the usual console table and copies each median into g_medians on the way, for
// printSummary; the output is tabular when stdout is not a terminal.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // function_name is the registered name, such as vela/crop/2MP, mapped back to its case
            // and size; names not in the map are ignored.
            const auto key = g_benchmarkKey.find(run.run_name.function_name);
            if (key == g_benchmarkKey.end()) continue;
            Medians& m = g_medians[key->second.first][key->second.second];
            if (run.error_occurred) {
                m.skipped = run.error_message;
            } else if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
                       (run.run_type == Run::RT_Iteration && g_options.repetitions == 1)) {
                // Adjusted times are in the benchmark's unit, milliseconds as set in
                // registerCases. With several repetitions only the median aggregate row is kept;
                // with one, the single iteration row.
                m.real = run.GetAdjustedRealTime();
                m.cpu = run.GetAdjustedCPUTime();
            }
        }
        // The base class still prints every row.
        ConsoleReporter::ReportRuns(runs);
    }
};

// %g drops trailing zeros: 0.5 gives vela/crop/0.5MP and 24 gives vela/crop/24MP.
std::string benchmarkName(const Case& c, double megapixels) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%gMP", c.name.c_str(), megapixels);
    return name;
}

// Google Benchmark's filter: a regular expression searched in the name, negated by a leading '-'.
bool selected(const std::string& name) {
    // Mirrors the filter so warm-ups and memory children run only for selected names. No filter,
    // "all" or "." selects everything, and "-peer" selects each name without "peer". An invalid
    // expression makes std::regex throw.
    const std::string& f = g_options.filter;
    if (f.empty() || f == "all" || f == ".") return true;
    const bool negated = f[0] == '-';
    return std::regex_search(name, std::regex(negated ? f.substr(1) : f)) != negated;
}

// For each case and size, records the name in g_benchmarkKey, runs the case once untimed, then
// registers a benchmark that replays it. A case with perSize false registers at most its first
// size, and nothing if that name is not selected.
void registerCases(std::vector<Case>& cases, std::vector<Sized>& sizes) {
    for (Case& c : cases) {
        for (Sized& s : sizes) {
            const std::string name = benchmarkName(c, s.megapixels);
            if (!selected(name)) {
                if (!c.perSize) break;
                continue;
            }
            g_benchmarkKey[name] = {c.name, s.megapixels};
            // Only the function copy and a pointer to the Sized are captured, so the sizes vector
            // must keep its elements in place until the benchmarks have run.
            const CaseCall call = c.call;
            Sized* sized = &s;
            // The first call (models loaded, caches filled) is not timed; a case that cannot
            // run is reported once, with the reason.
            const std::string reason = call(s);
            auto* b = benchmark::RegisterBenchmark(name.c_str(), [call, sized, reason](benchmark::State& state) {
                if (!reason.empty()) {
                    // A skipped benchmark runs no iterations, and its message reaches
                    // SummaryReporter as an error.
                    state.SkipWithError(reason.c_str());
                    return;
                }
                // Each iteration is one whole call; the returned string is passed to DoNotOptimize
                // so the call is not removed.
                for (auto _ : state) benchmark::DoNotOptimize(call(*sized));
            });
            // CPU time is that of the whole process, so OpenCV's worker threads count; real time
            // is the primary measure, and only aggregates are printed when repeating.
            b->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Repetitions(reason.empty() ? g_options.repetitions : 1)
                ->ReportAggregatesOnly(true);
            if (!c.perSize) break;
        }
    }
}

// ---- Memory ----------------------------------------------------------------------------------

struct Peak {
    long baseKiB = -1, peakKiB = -1;  // maximum resident set before and after the call
    std::string skipped;
};

// case -> megapixels -> Peak, filled only in the memory phase; left empty with --memory=0 or when
// profiling, which leaves out the memory table.
std::map<std::string, std::map<double, Peak>> g_peaks;

// On Linux ru_maxrss is in KiB and never goes down, so each reading is the peak so far.
long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One call of the case on its own process: the image is made there, then the call runs once
// (models loaded on the way count). Nothing else of this program has touched memory yet.
Peak measurePeak(const Portrait& portrait, const Case& c, double megapixels) {
    int fds[2];
    if (pipe(fds) != 0) return Peak();
    // If fork fails (-1), the parent path still runs: read hits end of file at once, parsing fails
    // and the result says the measuring process failed.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The child sets the thread count itself, because this runs before main's own
        // setNumThreads.
        cv::setNumThreads(g_options.threads);
        Sized s = makeSized(portrait, megapixels);
        // The JPEG is written before the base reading, so its encoding peak lands in the base, not
        // in the call.
        if (c.name == "vela/analysis_file_given_eyes") jpegOf(s);
        Peak p;
        // The base is the high-water mark after building the image; peak minus base is what the
        // call added above it, and zero if the call stayed below that mark.
        p.baseKiB = maxResidentKiB();
        p.skipped = c.call(s);
        p.peakKiB = maxResidentKiB();
        char line[512];
        // One line of text: base, peak and skip reason; snprintf reports the full length, so the
        // write is clipped to the buffer and a long reason is cut.
        const int n = std::snprintf(line, sizeof line, "%ld %ld %s", p.baseKiB, p.peakKiB, p.skipped.c_str());
        if (write(fds[1], line, size_t(std::min<int>(n, sizeof line - 1))) < 0) _exit(1);
        // _exit keeps the child from running static destructors or flushing stdio buffers
        // inherited from the parent, which would print their contents twice.
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child has exited.
    close(fds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left behind; its exit status itself is not examined.
    waitpid(child, &status, 0);
    Peak p;
    std::istringstream in(text);
    if (!(in >> p.baseKiB >> p.peakKiB)) return Peak{-1, -1, "the measuring process failed"};
    // The rest of the line after the leading spaces is the skip reason, empty when the case ran.
    std::getline(in >> std::ws, p.skipped);
    return p;
}

// First three fields of /proc/loadavg, the 1, 5 and 15 minute averages; the fields are empty
// strings if the file cannot be read.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- Profiling -------------------------------------------------------------------------------

double cpuSeconds() {
    // CPU time of all threads of the process in seconds, the same kind of measure as
    // MeasureProcessCPUTime in the table.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

// The calls a profiler looks at (its name is the one to give callgrind's --toggle-collect).
extern "C" __attribute__((noinline)) void velaBenchProfiledCalls(const CaseCall* call, Sized* sized, int calls) {
    // extern "C" and noinline keep one symbol with this plain name for the profiler's toggle, and
    // the loop is all it contains, so only the case calls are collected.
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize((*call)(*sized));
}

namespace {

// Finds the case by exact name; for each size it makes one untimed call for warm-up and the skip
// check, then the batch, printing per-call CPU and wall averages with the load average.
int profileCase(const std::vector<Case>& cases, std::vector<Sized>& sizes) {
    const auto c = std::find_if(cases.begin(), cases.end(), [](const Case& k) { return k.name == g_options.profile; });
    if (c == cases.end()) {
        std::fprintf(stderr, "no case %s\n", g_options.profile.c_str());
        return 1;
    }
    for (Sized& s : sizes) {
        const std::string reason = c->call(s);
        if (!reason.empty()) {
            std::printf("%s/%gMP: %s\n", c->name.c_str(), s.megapixels, reason.c_str());
            continue;
        }
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = cpuSeconds();
        velaBenchProfiledCalls(&c->call, &s, g_options.calls);
        // Per-call averages: 10 calls taking 0.42 s of CPU print 42.000 ms.
        const double cpu = (cpuSeconds() - cpu0) / g_options.calls;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count() / g_options.calls;
        std::printf("%s/%gMP: %d calls, %.3f ms CPU (%.3f ms wall) per call; load %s\n", c->name.c_str(), s.megapixels,
                    g_options.calls, 1e3 * cpu, 1e3 * wall, loadAverage().c_str());
    }
    return 0;
}

// ---- Summary ---------------------------------------------------------------------------------

void printSummary(const std::vector<Case>& cases, const std::string& loadBefore) {
    const std::vector<double>& sizes = g_options.sizes;
    // The header states the repetition count and the load before and after the timing, so busy
    // machines show up next to the numbers.
    std::printf("\nSummary: median per call in ms, CPU time (wall time in brackets); %d repetitions;\n"
                "load average (1, 5, 15 min) %s before the timing, %s after it.\n",
                g_options.repetitions, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%-34s", "case");
    for (double mp : sizes) std::printf(" %20.3gMP", mp);
    std::printf("\n");
    for (const Case& c : cases) {
        if (g_medians[c.name].empty()) continue;  // not selected
        std::printf("%-34s", c.name.c_str());
        for (double mp : sizes) {
            const auto& bySize = g_medians[c.name];
            // A size-independent case keeps a single entry, shown under the first size column
            // only.
            const auto it = c.perSize ? bySize.find(mp) : bySize.begin();
            // A missing size of a per-size case shows "-"; the other columns of a single-size case
            // stay blank.
            if (it == bySize.end() || (!c.perSize && mp != sizes.front())) {
                std::printf(" %22s", c.perSize ? "-" : "");
            } else if (it->second.cpu < 0) {
                std::printf(" %22s", "skipped");
            } else {
                char cell[64];
                std::snprintf(cell, sizeof cell, "%.3g (%.3g)", it->second.cpu, it->second.real);
                std::printf(" %22s", cell);
            }
        }
        std::printf("\n");
    }
    // One skip line per case, with the first reason in ascending size order.
    for (const Case& c : cases) {
        for (const auto& [mp, m] : g_medians[c.name])
            if (!m.skipped.empty()) {
                std::printf("skipped: %s: %s\n", c.name.c_str(), m.skipped.c_str());
                break;
            }
    }

    std::printf("\nRatios vela / peer (CPU medians; below 1: vela faster)\n");
    // Only these names are paired with each peer; a pair with no size where both ran is left out.
    const char* velaCases[] = {"vela/analysis_given_eyes", "vela/analysis_located_eyes", "vela/measure_face", "vela/crop", "vela/template",
                               "vela/locate_faces", "floor/analysis_detection", "floor/location_detection"};
    const char* peers[] = {"peer/dlib_hog_68_landmarks", "peer/opencv_cascade_alt"};
    for (const char* peer : peers) {
        for (const char* v : velaCases) {
            const bool any = std::any_of(sizes.begin(), sizes.end(), [&](double mp) {
                // operator[] inserts a default Medians with cpu -1 for a missing pair, so absent
                // entries read as not run.
                return g_medians[v][mp].cpu > 0 && g_medians[peer][mp].cpu > 0;
            });
            if (!any) continue;
            std::string row = std::string(v) + " / " + (std::strstr(peer, "dlib") ? "dlib" : "cascade");
            std::printf("%-50s", row.c_str());
            for (double mp : sizes) {
                const Medians& a = g_medians[v][mp];
                const Medians& b = g_medians[peer][mp];
                // Above 1 means vela took more CPU: 30 ms against 12 ms prints 2.50x.
                if (a.cpu > 0 && b.cpu > 0)
                    std::printf(" %8.2fx", a.cpu / b.cpu);
                else
                    std::printf(" %9s", "-");
            }
            std::printf("\n");
        }
    }

    if (g_peaks.empty()) return;
    std::printf("\nPeak resident memory of one call in its own process, MiB: peak (peak above the image alone)\n");
    std::printf("%-34s", "case");
    for (double mp : sizes) std::printf(" %18.3gMP", mp);
    std::printf("\n");
    for (const Case& c : cases) {
        if (!g_peaks.count(c.name)) continue;
        std::printf("%-34s", c.name.c_str());
        for (double mp : sizes) {
            const auto it = g_peaks[c.name].find(mp);
            if (it == g_peaks[c.name].end()) {
                std::printf(" %20s", "-");
            } else if (!it->second.skipped.empty() || it->second.peakKiB < 0) {
                std::printf(" %20s", "skipped");
            } else {
                char cell[64];
                // KiB to MiB; the bracket is the rise above the child's own base: base 102400 KiB
                // and peak 163840 KiB print 160 (+60).
                std::snprintf(cell, sizeof cell, "%.0f (+%.0f)", it->second.peakKiB / 1024.0,
                              (it->second.peakKiB - it->second.baseKiB) / 1024.0);
                std::printf(" %20s", cell);
            }
        }
        std::printf("\n");
    }
}

}  // namespace

// Order matters: options, portrait, temp directory, cases, Google Benchmark flags, memory
// children, sized images, then either profiling or the timed table and summary.
int main(int argc, char** argv) {
    parseOptions(argc, argv);
    const Portrait portrait = loadPortrait();
    if (portrait.image.empty()) {
        std::fprintf(stderr, "no portrait: give --portrait=FILE --eyes=ax,ay,bx,by, or install python3-skimage\n");
        return 1;
    }
    char tempDir[] = "/tmp/vela_bench_XXXXXX";
    // mkdtemp replaces the X's in place, so the buffer becomes the new directory's name.
    if (!mkdtemp(tempDir)) return 1;
    g_tempDir = tempDir;
    std::printf("portrait: %s, %d x %d, eyes (%.1f, %.1f) (%.1f, %.1f); OpenCV threads: %d\n",
                portrait.origin.c_str(), portrait.image.cols, portrait.image.rows, portrait.eyeA.x, portrait.eyeA.y,
                portrait.eyeB.x, portrait.eyeB.y, g_options.threads);

    std::vector<Case> cases = makeCases();
    // Consumes Google Benchmark's own flags; anything still left afterwards is reported and ends
    // the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Memory first (not when profiling), while this process holds nothing but the portrait (children inherit it).
    if (g_options.memory && g_options.profile.empty()) {
        // Each child builds only its own size; a case with perSize false is measured at the first
        // size only.
        std::printf("measuring peak memory, one process per case and size ...\n");
        for (const Case& c : cases)
            for (double mp : g_options.sizes) {
                if (selected(benchmarkName(c, mp))) g_peaks[c.name][mp] = measurePeak(portrait, c, mp);
                if (!c.perSize) break;
            }
    }

    // The parent's own thread count, set after the children have set theirs.
    cv::setNumThreads(g_options.threads);
    std::vector<Sized> sizes;
    for (double mp : g_options.sizes) {
        // All sizes are built before registration, since the benchmarks keep pointers into this
        // vector.
        sizes.push_back(makeSized(portrait, mp));
        std::printf("%gMP: %d x %d, eyes (%d, %d) (%d, %d)\n", mp, sizes.back().image.cols, sizes.back().image.rows,
                    sizes.back().eyes.eyeAX, sizes.back().eyes.eyeAY, sizes.back().eyes.eyeBX, sizes.back().eyes.eyeBY);
    }
    int status = 0;
    if (!g_options.profile.empty()) {
        status = profileCase(cases, sizes);
    } else {
        registerCases(cases, sizes);
        // Sampled before the run and again in the summary to show whether the machine was busy
        // meanwhile.
        const std::string loadBefore = loadAverage();
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printSummary(cases, loadBefore);
    }

    std::error_code error;
    // Removes the JPEGs and the directory; the error_code overload keeps a failure from throwing.
    fs::remove_all(g_tempDir, error);
    return status;
}

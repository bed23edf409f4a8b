// Several threads calling the exports at the same time: each worker repeats one kind of call a
// bounded number of times, all start together, and every answer must equal the one the same
// call gave on a single thread first. Run under ThreadSanitizer in CI (label "tsan", scripts/sanitize.sh thread), where a
// data race fails the run. Process-wide models asked for by many threads at once are parsed
// once.
#include <atomic>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/output_images.h"
#include "models/embedded.h"
#include "models/model_store.h"
#include "support/scenes.h"
#include "support/test_support.h"
#include "vela/vela.h"

using namespace vela;
using vela_test::panelScene;

namespace {

// Enough rounds to interleave the calls many times, few enough for a ThreadSanitizer build.
constexpr int kRounds = 12;

// Lets every worker start at the same moment.
class StartLine {
public:
    explicit StartLine(int count) : m_waiting(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_waiting == 0) m_open.notify_all();
        m_open.wait(lock, [&] { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    int m_waiting;
};

struct Worker {
    std::string name;
    std::function<void()> round;  // one round; reports failures with gtest's EXPECT macros
    int rounds = kRounds;
};

// OpenCV creates some singletons on first use under its own lock, which ThreadSanitizer cannot
// see (OpenCV is not instrumented); creating them before the workers start keeps that out of
// the reports.
// Under ThreadSanitizer OpenCV also runs its parallel loops on the calling thread: the hand-offs
// inside its thread pool (TBB, not instrumented) are invisible to the sanitizer, and the
// concurrency under test is that of the callers' threads.
void warmUpOpenCv() {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0);
#endif
    const cv::Mat zeros = cv::Mat::zeros(2, 2, CV_32F), ones = cv::Mat::ones(2, 2, CV_32F);
    const cv::Mat eye = cv::Mat::eye(2, 3, CV_32F);
    (void)cv::sum(zeros + ones * 2 - eye.colRange(0, 2));
}

void runTogether(const std::vector<Worker>& workers) {
    warmUpOpenCv();
    StartLine start(int(workers.size()));
    std::vector<std::thread> threads;
    for (const Worker& worker : workers)
        threads.emplace_back([&start, &worker] {
            SCOPED_TRACE(worker.name);
            start.arriveAndWait();
            for (int r = 0; r < worker.rounds; ++r) worker.round();
        });
    for (std::thread& thread : threads) thread.join();
}


ImageBuffer rawBuffer(const cv::Mat& image) {
    return ImageBuffer{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
}

struct Measures {
    int32_t balanceStatus = 99;
    int32_t steps[2] = {99, 99};
    int32_t panelStatus = 99;
    PanelFrame frame{-1, -1, -1, -1};
    bool operator==(const Measures& o) const {
        return balanceStatus == o.balanceStatus && steps[0] == o.steps[0] && steps[1] == o.steps[1] &&
               panelStatus == o.panelStatus && frame.left == o.frame.left && frame.top == o.frame.top &&
               frame.right == o.frame.right && frame.bottom == o.frame.bottom;
    }
};

Measures measure(const ImageBuffer& buffer) {
    Measures m;
    m.balanceStatus = VELA_EvalWhiteBalanceCompensation(&buffer, m.steps);
    m.panelStatus = VELA_FindPanelFrame(&buffer, &m.frame);
    return m;
}

// A crop registered with the library, as the crop exports hand them out.
CroppedImage* registeredCrop(const cv::Mat& pixels) {
    return makeCroppedImage(pixels.data, pixels.total() * pixels.elemSize(), pixels.cols, pixels.rows,
                            cv::Mat::eye(2, 3, CV_64F));
}

// An adjusted copy of a crop as bytes; empty when the call failed.
std::vector<unsigned char> adjustedBytes(const CroppedImage* crop, float contrast, float brightness) {
    OutputImage* out = nullptr;
    if (VELA_ChangeContrastAndBrightness(crop, &out, contrast, brightness) != VELA_OK || !out) return {};
    std::vector<unsigned char> bytes(out->data, out->data + out->dataSize);
    EXPECT_EQ(VELA_FreeImage(&out), VELA_OK);
    return bytes;
}

}  // namespace

TEST(ThreadStress, ExportsRunConcurrentlyWithTheSameAnswers) {
    const cv::Mat portrait = panelScene(320, 400);
    const cv::Mat wide = panelScene(500, 300);
    const ImageBuffer portraitBuffer = rawBuffer(portrait);
    const ImageBuffer wideBuffer = rawBuffer(wide);
    const Measures portraitReference = measure(portraitBuffer);
    const Measures wideReference = measure(wideBuffer);
    ASSERT_EQ(portraitReference.panelStatus, VELA_OK);  // the scenes exercise the whole finder

    const cv::Mat face = panelScene(96, 128);
    CroppedImage* sharedCrop = registeredCrop(face);
    ASSERT_NE(sharedCrop, nullptr);
    const std::vector<unsigned char> adjustedReference = adjustedBytes(sharedCrop, 1.3f, -12.f);
    ASSERT_EQ(adjustedReference.size(), face.total() * 3);
    const size_t heldBefore = heldImageCount();

    std::vector<Worker> workers;
    for (const ImageBuffer* buffer : {&portraitBuffer, &wideBuffer}) {
        const Measures reference = buffer == &portraitBuffer ? portraitReference : wideReference;
        workers.push_back({"white balance and panel frame", [buffer, reference] {
                               EXPECT_TRUE(measure(*buffer) == reference);
                           }});
    }
    // Two threads read the same crop at once; each hands out and releases its own copies.
    for (int i = 0; i < 2; ++i)
        workers.push_back({"contrast and brightness", [sharedCrop, &adjustedReference] {
                               EXPECT_EQ(adjustedBytes(sharedCrop, 1.3f, -12.f), adjustedReference);
                           }});
    // Images and crops created and released, some twice, next to the others.
    workers.push_back({"create and release", [&face] {
                           OutputImage* image = makeOutputImage(face);
                           CroppedImage* crop = registeredCrop(face);
                           ASSERT_TRUE(image && crop);
                           OutputImage* same = image;
                           EXPECT_EQ(VELA_FreeImage(&image), VELA_OK);
                           EXPECT_EQ(VELA_FreeImage(&same), VELA_NOT_OWNED);
                           OutputImage* inner = crop->image;
                           EXPECT_EQ(VELA_FreeImage(&inner), VELA_OK);
                           EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
                           EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_NOT_OWNED);  // crop is now null
                       }});

    runTogether(workers);

    EXPECT_EQ(heldImageCount(), heldBefore);
    EXPECT_EQ(VELA_FreeCroppedImage(&sharedCrop), VELA_OK);
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(heldImageCount(), 0u);
}

TEST(ThreadStress, ProcessWideModelsAskedForTogetherAreParsedOnce) {
    // Every thread asks for both models at the same moment; the loads are serialised by the
    // model mutexes and the second test inside the lock.
    ASSERT_TRUE(hasEmbeddedModel("background") && hasEmbeddedModel("skin_colour"));
    const EmbeddedModel& svmText = embeddedModel("background");
    const EmbeddedModel& networkText = embeddedModel("skin_colour");
    const int svmBefore = modelTextOpenings(svmText.data);
    const int networkBefore = modelTextOpenings(networkText.data);
    SharedSvm machine("background");
    SharedNetwork network("skin_colour", svmMutex);

    std::vector<Worker> workers;
    std::atomic<int> answers{0};
    for (int i = 0; i < 6; ++i)
        workers.push_back({"first use", [&] {
                               const cv::Mat row = cv::Mat::zeros(1, machine.machine().getVarCount(), CV_32F);
                               (void)machine.decision(row);
                               const cv::Mat sample = cv::Mat::zeros(1, network.get().layerSizes().front(), CV_32F);
                               (void)network.get().predictOne(sample);
                               ++answers;
                           }});
    for (Worker& worker : workers) worker.rounds = 1;
    runTogether(workers);

    EXPECT_EQ(answers.load(), 6);
    EXPECT_EQ(modelTextOpenings(svmText.data) - svmBefore, 1);
    EXPECT_EQ(modelTextOpenings(networkText.data) - networkBefore, 1);
}

namespace {

// The analysis record as bytes, for comparing whole answers.
std::vector<unsigned char> bytesOf(const ImageAnalysisResult& record) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof record);
}

struct FaceAnswers {
    int32_t status = 99;
    std::vector<unsigned char> record;
    std::vector<unsigned char> cropPixels;  // the portrait cut with the record's eyes
    std::vector<int32_t> faces;             // the located rectangles, in their order
    bool operator==(const FaceAnswers& o) const {
        return status == o.status && record == o.record && cropPixels == o.cropPixels && faces == o.faces;
    }
};

FaceAnswers faceAnswers(const ImageBuffer& buffer, const ImageAnalysisResult& start, int options) {
    FaceAnswers a;
    ImageAnalysisResult record = start;
    a.status = VELA_RunImageAnalysisEx(&buffer, &record, options);
    a.record = bytesOf(record);
    CroppedImage* crop = nullptr;
    if (VELA_CropPicture(&buffer, record, &crop) == VELA_OK) {
        a.cropPixels.assign(crop->image->data, crop->image->data + crop->image->dataSize);
        EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    }
    int32_t* rectangles = nullptr;
    int32_t count = 0;
    if (VELA_LocateFaces(&buffer, &rectangles, &count) == VELA_OK) {
        a.faces.assign(rectangles, rectangles + 4 * count);
        EXPECT_EQ(VELA_SvDestroyRectangles(&rectangles), VELA_OK);
    }
    return a;
}

}  // namespace

TEST(ThreadStress, FaceExportsRunConcurrentlyAndLoadEachSharedModelOnce) {
    // Analyses with searched and given eyes, crops of their results and face location, on two
    // photographs at once, next to the image utilities and image release.
    const cv::Mat astronaut = vela_test::astronautPortrait();
    const cv::Mat synthetic = panelScene(360, 480);
    std::vector<cv::Mat> photos = {synthetic};
    if (!astronaut.empty()) photos.push_back(astronaut);
    ImageAnalysisResult withEyes;
    std::memset(&withEyes, 0, sizeof withEyes);
    withEyes.eyeAX = 247, withEyes.eyeAY = 102, withEyes.eyeBX = 203, withEyes.eyeBY = 101;

    struct Job {
        ImageBuffer buffer;
        int options;
        FaceAnswers reference;
    };
    std::vector<Job> jobs;
    for (const cv::Mat& photo : photos)
        for (int options : {1, 0}) jobs.push_back({rawBuffer(photo), options, FaceAnswers()});

    // Openings so far (other tests in this process may have loaded some models already).
    size_t count = 0;
    const EmbeddedModel* models = embeddedModels(&count);
    std::vector<int> openedBefore;
    for (size_t i = 0; i < count; ++i) openedBefore.push_back(modelTextOpenings(models[i].data));

    // The first answers come from threads too: the models are loaded while they race.
    std::vector<Worker> first;
    for (Job& job : jobs)
        first.push_back({"first analysis", [&job, &withEyes] { job.reference = faceAnswers(job.buffer, withEyes, job.options); }, 1});
    runTogether(first);
    for (const Job& job : jobs) EXPECT_NE(job.reference.status, 99);

    std::vector<Worker> workers;
    for (const Job& job : jobs)
        workers.push_back({"analysis, crop and location", [&job, &withEyes] {
                               EXPECT_TRUE(faceAnswers(job.buffer, withEyes, job.options) == job.reference);
                           }, 3});
    const ImageBuffer syntheticBuffer = rawBuffer(synthetic);
    const Measures syntheticMeasures = measure(syntheticBuffer);
    workers.push_back({"white balance and panel frame", [&] {
                           EXPECT_TRUE(measure(syntheticBuffer) == syntheticMeasures);
                       }});
    runTogether(workers);
    EXPECT_EQ(heldImageCount(), 0u);

    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(models[i].name);
        EXPECT_LE(modelTextOpenings(models[i].data) - openedBefore[i], 1);
        if (openedBefore[i] == 0 && std::string(models[i].name) == "haarcascade_frontalface_alt") {
            EXPECT_EQ(modelTextOpenings(models[i].data), 1);  // every analysis needs it
        }
    }
}

namespace {

// A type-8 template as the library serialises it (big-endian), with a unit vector.
std::vector<unsigned char> unitTemplate(int seed) {
    std::vector<float> values(128);
    float norm = 0.f;
    for (int i = 0; i < 128; ++i) {
        values[i] = std::sin(float(seed * 131 + i));
        norm += values[i] * values[i];
    }
    std::vector<unsigned char> bytes = {0, 0, 0, 8, 90, 0, 0, 0, 128};
    for (float v : values) {
        const float unit = v / std::sqrt(norm);
        uint32_t bits;
        std::memcpy(&bits, &unit, 4);
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return bytes;
}

}  // namespace

TEST(ThreadStress, OneWatchListChangedAndSearchedFromSeveralThreads) {
    ASSERT_EQ(VELA_FlushMemory(), VELA_OK);
    int32_t id = -1;
    ASSERT_EQ(VELA_CreateRecognitionObject(&id), VELA_OK);
    std::vector<unsigned char> kept = unitTemplate(1);
    const int32_t keptSize = 521, keptLabel = 7;
    ASSERT_EQ(VELA_SvAddTemplates(id, kept.data(), &keptSize, &keptLabel, 1), VELA_OK);
    const cv::Mat photo = panelScene(200, 240);
    const int32_t box[4] = {40, 40, 160, 200};

    std::vector<Worker> workers;
    for (int writer = 0; writer < 3; ++writer)
        workers.push_back({"add and remove", [id, writer] {
                               // Each writer its own labels: what it adds, it removes again.
                               std::vector<unsigned char> bytes = unitTemplate(10 + writer);
                               const std::vector<unsigned char> second = unitTemplate(20 + writer);
                               bytes.insert(bytes.end(), second.begin(), second.end());
                               const int32_t sizes[2] = {521, 521};
                               const int32_t labels[2] = {100 + writer, 100 + writer};
                               EXPECT_EQ(VELA_SvAddTemplates(id, bytes.data(), sizes, labels, 2), VELA_OK);
                               int32_t removed = -1;
                               EXPECT_EQ(VELA_SvRemoveTemplates(id, labels, 1, &removed), VELA_OK);
                               EXPECT_EQ(removed, 2);
                           }});
    for (int reader = 0; reader < 2; ++reader)
        workers.push_back({"search", [id, &photo, &box] {
                               int32_t* labels = nullptr;
                               float* scores = nullptr;
                               // -1 until eye location is built in (the crop needs it).
                               const int32_t status = VELA_SvPredict(id, &photo, box, 1, &labels, &scores);
                               EXPECT_TRUE(status == VELA_OK || status == VELA_ERROR);
                               EXPECT_EQ(labels != nullptr, status == VELA_OK);
                               EXPECT_EQ(VELA_SvDestroyVectors(&labels, &scores), VELA_OK);
                           }, 4});
    workers.push_back({"compare", [&kept] {
                           int32_t size = 521;
                           float score = 0.f;
                           EXPECT_EQ(VELA_CompareFaces(TemplateBuffer{kept.data(), &size}, TemplateBuffer{kept.data(), &size},
                                                       &score),
                                     VELA_OK);
                           EXPECT_NEAR(score, 1.f, 1e-3f);
                       }});
    runTogether(workers);

    // Only the entry added before the threads started is left.
    int32_t removed = -1;
    const int32_t writerLabels[3] = {100, 101, 102};
    EXPECT_EQ(VELA_SvRemoveTemplates(id, writerLabels, 3, &removed), VELA_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(VELA_SvRemoveTemplates(id, &keptLabel, 1, &removed), VELA_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
}

// Several threads calling the exports at the same time: each worker repeats one kind of call a
// bounded number of times, all start together, and every answer must equal the one the same
// call gave on a single thread first. Run under ThreadSanitizer in CI (label "tsan", scripts/sanitize.sh thread), where a
// data race fails the run. Process-wide models asked for by many threads at once are parsed
// once.
#include <atomic>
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
};

// OpenCV creates some singletons on first use under its own lock, which ThreadSanitizer cannot
// see (OpenCV is not instrumented); creating them before the workers start keeps that out of
// the reports.
void warmUpOpenCv() {
    const cv::Mat zeros = cv::Mat::zeros(2, 2, CV_32F), ones = cv::Mat::ones(2, 2, CV_32F);
    const cv::Mat eye = cv::Mat::eye(2, 3, CV_32F);
    (void)cv::sum(zeros + ones * 2 - eye.colRange(0, 2));
}

void runTogether(const std::vector<Worker>& workers, int rounds) {
    warmUpOpenCv();
    StartLine start(int(workers.size()));
    std::vector<std::thread> threads;
    for (const Worker& worker : workers)
        threads.emplace_back([&start, &worker, rounds] {
            SCOPED_TRACE(worker.name);
            start.arriveAndWait();
            for (int r = 0; r < rounds; ++r) worker.round();
        });
    for (std::thread& thread : threads) thread.join();
}


ImageBuffer rawBuffer(const cv::Mat& image) {
    return ImageBuffer{image.data, 0, image.cols, image.rows, 0};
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

    runTogether(workers, kRounds);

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
    runTogether(workers, 1);

    EXPECT_EQ(answers.load(), 6);
    EXPECT_EQ(modelTextOpenings(svmText.data) - svmBefore, 1);
    EXPECT_EQ(modelTextOpenings(networkText.data) - networkBefore, 1);
}

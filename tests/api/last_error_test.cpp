// The calling thread's last error message: what a -1 leaves, how VELA_GetLastError copies it
// into buffers of every size, and that threads do not see each other's messages.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "vela/vela.h"

namespace {

std::string lastError() {
    const int32_t length = VELA_GetLastError(nullptr, 0);
    std::string message(size_t(length) + 1, '\0');
    EXPECT_EQ(VELA_GetLastError(&message[0], length + 1), length);
    message.resize(size_t(length));
    return message;
}

TEST(LastError, NamesTheFailedExportAndClearsOnTheNextCall) {
    ImageAnalysisResult record{};
    ASSERT_EQ(VELA_RunImageAnalysis(nullptr, &record, 1), VELA_ERROR);
    const std::string refused = lastError();
    EXPECT_EQ(refused.rfind("VELA_RunImageAnalysis: ", 0), 0u) << refused;

    // Reading the message leaves it in place.
    EXPECT_EQ(lastError(), refused);

    // Any other export call replaces it; one that does not return -1 leaves none.
    OutputImage* none = nullptr;
    EXPECT_EQ(VELA_FreeImage(&none), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_GetLastError(nullptr, 0), 0);
    EXPECT_EQ(lastError(), "");

    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(lastError(), "");

    // A refusal says why.
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(128));
    record.eyeAX = 50, record.eyeAY = 50, record.eyeBX = 53, record.eyeBY = 50;
    ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 0), VELA_ERROR);
    EXPECT_EQ(lastError(), "VELA_RunImageAnalysisMat: given eyes less than 8 pixels apart");
}

TEST(LastError, CopiesIntoBuffersOfEverySize) {
    ImageAnalysisResult record{};
    ASSERT_EQ(VELA_RunImageAnalysisEx(nullptr, &record, 1), VELA_ERROR);
    const std::string message = lastError();
    const int32_t length = int32_t(message.size());
    ASSERT_GT(length, 10);

    struct Case {
        int32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {1, ""},                                        // room for the terminating 0 only
        {5, message.substr(0, 4)},                      // cut short, still terminated
        {length, message.substr(0, size_t(length) - 1)},
        {length + 1, message},                          // exactly enough
        {length + 40, message},
    };
    for (const Case& c : cases) {
        char buffer[512];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(VELA_GetLastError(buffer, c.size), length) << "size " << c.size;
        EXPECT_EQ(std::string(buffer), c.expected) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past " << c.size << " bytes";
    }
    // No buffer, or no room: only the length, nothing written.
    char untouched[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(VELA_GetLastError(untouched, 0), length);
    EXPECT_EQ(VELA_GetLastError(untouched, -5), length);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(VELA_GetLastError(nullptr, 100), length);
}

TEST(LastError, StaysWithItsThread) {
    ImageAnalysisResult record{};
    ASSERT_EQ(VELA_RunImageAnalysisMat(nullptr, &record, 1), VELA_ERROR);
    const std::string raised = lastError();
    EXPECT_EQ(raised.rfind("VELA_RunImageAnalysisMat: ", 0), 0u) << raised;

    std::string seenByOther = "unset";
    std::thread other([&] {
        seenByOther = lastError();  // a fresh thread has no message
        ImageAnalysisResult record{};
        VELA_RunImageAnalysis(nullptr, &record, 1);
    });
    other.join();
    EXPECT_EQ(seenByOther, "");
    EXPECT_EQ(lastError(), raised) << "another thread's failure replaced this thread's message";
}

}  // namespace

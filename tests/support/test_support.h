// Helpers shared by the tests.
#pragma once
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vela_test {

// The shared data folder (../shared/data beside the checkout), or "" when it is absent.
std::string sharedDataDir();

// Skips the calling test with a clear message when the shared data folder is absent.
#define VELA_REQUIRE_SHARED_DATA(dirVar) \
    const std::string dirVar = ::vela_test::sharedDataDir(); \
    if (dirVar.empty()) GTEST_SKIP() << "shared data folder (../shared/data) not present; skipping"

// The astronaut portrait that python3-skimage ships (public domain), or an empty matrix.
cv::Mat astronautPortrait();

// `size` bytes (zero-filled) that end exactly where an unreadable page begins: reading one byte
// past them faults at once, with or without AddressSanitizer.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    unsigned char* data() const { return m_data; }

private:
    unsigned char* m_base = nullptr;
    size_t m_span = 0;
    unsigned char* m_data = nullptr;
};

// Expects fn() to raise a cv::Exception whose message contains `text`.
template <class F>
void expectCvError(F&& fn, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "expected the error \"" << text << "\"";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.err.find(text), std::string::npos) << "got \"" << e.err << "\"";
    }
}

// Expects fn() to raise an assertion (-215) with exactly this text, function (its unqualified
// name, as the compiler gives it) and source file name.
template <class F>
void expectCvAssert(F&& fn, const std::string& text, const std::string& function, const std::string& source) {
    try {
        fn();
        ADD_FAILURE() << "expected the assertion \"" << text << "\"";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, text);
        EXPECT_EQ(e.func, function);
        EXPECT_EQ(e.file, source);
    }
}

}  // namespace vela_test

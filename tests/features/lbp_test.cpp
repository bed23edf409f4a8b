// Uniform LBP labels and cell histograms, checked against hand-built neighbourhoods, an
// independent count of uniform codes and a brute-force histogram of every configuration in use.
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "features/lbp.h"
#include "support/test_support.h"

namespace {

using vela::CLBP;
using Descriptor = CLBP::LBPDescriptor;

const int kBrighter = 200, kEqual = 100, kDarker = 50;

// A 3 x 3 neighbourhood with centre 100: bit k of `brighter` makes neighbour k (east first, then
// clockwise on screen) brighter, bit k of `equal` makes it equal, every other neighbour darker.
cv::Mat neighbourhood(int brighter, int equal = 0) {
    // (row, column) of neighbour k.
    const int rows[8] = {1, 2, 2, 2, 1, 0, 0, 0}, cols[8] = {2, 2, 1, 0, 0, 0, 1, 2};
    cv::Mat patch(3, 3, CV_8U, cv::Scalar(kEqual));
    for (int k = 0; k < 8; k++) {
        const int value = (brighter >> k) & 1 ? kBrighter : (equal >> k) & 1 ? kEqual : kDarker;
        patch.at<uchar>(rows[k], cols[k]) = static_cast<uchar>(value);
    }
    return patch;
}

int labelOf(const cv::Mat& patch) {
    cv::Mat labels;
    CLBP::lbp(patch, labels);
    EXPECT_EQ(labels.size(), cv::Size(1, 1));
    EXPECT_EQ(labels.type(), CV_8UC1);
    return labels.at<uchar>(0, 0);
}

cv::Mat randomImage(cv::Size size, int type, uint64 seed, int levels = 256) {
    cv::Mat image(size, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, levels);   // few levels: many ties
    return image;
}

TEST(Lbp, EveryCodeGetsItsUniformRank) {
    // Independent oracle: count circular bit changes, rank the uniform codes in numeric order.
    int rank = 0, uniformCount = 0;
    for (int code = 0; code < 256; code++) {
        int changes = 0;
        for (int bit = 0; bit < 8; bit++) changes += ((code >> bit) & 1) != ((code >> ((bit + 1) % 8)) & 1);
        const int expected = changes <= 2 ? ++rank : 0;
        uniformCount += changes <= 2;
        EXPECT_EQ(CLBP::uniformLabel(code), expected) << "code " << code;
        // Strict comparisons only (no neighbour equals the centre): the tie rule cannot apply.
        EXPECT_EQ(labelOf(neighbourhood(code)), expected) << "code " << code;
    }
    EXPECT_EQ(uniformCount, 58);
}

TEST(Lbp, WorkedCodesAndTheTieRule) {
    struct Case {
        const char* what;
        int brighter, equal, label;
    };
    const Case cases[] = {
        {"only north-east brighter (0x80)", 0x80, 0, 30},
        {"all brighter (0xFF)", 0xFF, 0, 58},
        {"codes 0..4 get 1..5", 0x04, 0, 5},
        {"east and south brighter, south-east equal: 0x05 -> 0x07", 0x05, 0x02, 7},
        {"east and south brighter, south-east darker: stays 0x05", 0x05, 0, 0},
        {"uniform code keeps its label whatever is equal", 0x01, 0xFE, 2},
        {"equal neighbour away from any brighter one does not count", 0x05, 0x10, 0},
        // East and west brighter, south-east to south-west equal: only south-east and
        // south-west touch a brighter neighbour, so 0x11 becomes 0x1B (not uniform); a second
        // pass would add south and reach the uniform 0x1F.
        {"applied once, not repeated", 0x11, 0x0E, 0},
        {"flat neighbourhood: code 0", 0x00, 0xFF, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(labelOf(neighbourhood(c.brighter, c.equal)), c.label) << c.what;
}

TEST(Lbp, FloatVariantComparesWithTheOffsetCentre) {
    cv::Mat patch;
    neighbourhood(0x05, 0x02).convertTo(patch, CV_32F);
    const auto floatLabel = [](const cv::Mat& image, float offset) {
        cv::Mat labels;
        CLBP::lbp(image, labels, offset);
        return static_cast<int>(labels.at<uchar>(0, 0));
    };
    EXPECT_EQ(floatLabel(patch, 0.f), 7);
    EXPECT_EQ(labelOf(patch), 7);   // a float image through the plain operator uses offset 0
    // Offset 100: nothing exceeds 200, code 0 is uniform, so equality plays no part: label 1.
    EXPECT_EQ(floatLabel(patch, 100.f), 1);
    // Offset -60: 50 > 40, so every neighbour is brighter.
    EXPECT_EQ(floatLabel(patch, -60.f), 58);
    // NaN neighbours are neither brighter nor equal.
    patch.at<float>(1, 2) = std::numeric_limits<float>::quiet_NaN();   // east
    EXPECT_EQ(floatLabel(patch, 0.f), CLBP::uniformLabel(0x04));
}

TEST(Lbp, LabelImageLayoutMatchesThePixels) {
    // Label (i - 1, j - 1) belongs to pixel (i, j): compare each label with its own 3 x 3.
    // Rows wide enough for the sixteen-pixel path and a remainder, in a view (rows apart in
    // memory); values on both sides of 128 and at the ends of the range, with many ties.
    cv::Mat parent = randomImage({53, 12}, CV_8UC1, 4, 5);
    const uchar values[5] = {0, 127, 128, 129, 255};
    for (auto it = parent.begin<uchar>(); it != parent.end<uchar>(); ++it) *it = values[*it];
    const cv::Mat image = parent(cv::Rect(2, 1, 47, 9));
    cv::Mat labels;
    CLBP::lbp(image, labels);
    ASSERT_EQ(labels.size(), cv::Size(45, 7));
    for (int i = 1; i < image.rows - 1; i++)
        for (int j = 1; j < image.cols - 1; j++)
            ASSERT_EQ(labels.at<uchar>(i - 1, j - 1), labelOf(image(cv::Rect(j - 1, i - 1, 3, 3)).clone()))
                << "pixel " << j << ", " << i;
    // The float variant (offset 0) labels the same values alike.
    cv::Mat asFloat, floatLabels;
    image.convertTo(asFloat, CV_32F);
    CLBP::lbp(asFloat, floatLabels, 0.f);
    EXPECT_EQ(cv::norm(labels, floatLabels, cv::NORM_INF), 0.0);
}

TEST(Lbp, ColourIsItsGreyConversion) {
    const cv::Mat colour = randomImage({32, 32}, CV_8UC3, 8);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::Mat fromColour, fromGrey;
    CLBP::lbp(colour, fromColour);
    CLBP::lbp(grey, fromGrey);
    EXPECT_EQ(cv::norm(fromColour, fromGrey, cv::NORM_INF), 0.0);

    const Descriptor descriptor({30, 30}, {5, 5}, {5, 5});
    std::vector<float> a, b;
    descriptor.compute(colour, a);
    descriptor.compute(grey, b);
    EXPECT_EQ(a, b);
}

TEST(Lbp, RejectsEmptyAndUnsupportedImages) {
    cv::Mat labels;
    vela_test::expectCvAssert([&] { CLBP::lbp(cv::Mat(), labels); }, "!_src.empty()", "lbp", "lbp.cpp");
    for (int type : {CV_16UC1, CV_8UC4, CV_32FC3})
        vela_test::expectCvAssert([&] { CLBP::lbp(cv::Mat(8, 8, type, cv::Scalar::all(1)), labels); }, "0", "lbp",
                                  "lbp.cpp");
}

// Brute-force cell histograms: each cell of the label image counted directly.
std::vector<float> bruteForceHistograms(const cv::Mat& labels, cv::Size cell, cv::Size step) {
    std::vector<float> out;
    for (int y = 0; y + cell.height <= labels.rows; y += step.height)
        for (int x = 0; x + cell.width <= labels.cols; x += step.width) {
            std::vector<int> counts(59, 0);
            for (int r = y; r < y + cell.height; r++)
                for (int c = x; c < x + cell.width; c++) counts[labels.at<uchar>(r, c)]++;
            for (int count : counts) out.push_back(static_cast<float>(count) / cell.area());
        }
    return out;
}

struct DescriptorConfig {
    const char* user;
    cv::Size window, cell, step;
    int descSize;
};

const DescriptorConfig kConfigs[] = {
    {"face verification", {30, 30}, {5, 5}, {5, 5}, 2124},
    {"mouth search, eye windows", {60, 30}, {12, 10}, {12, 10}, 885},
    {"mid-face windows", {60, 30}, {15, 10}, {15, 10}, 708},
    {"face texture, level 3", {62, 62}, {22, 22}, {20, 20}, 531},
    {"face texture, level 4", {30, 30}, {30, 30}, {1, 1}, 59},
    {"face templates", {126, 126}, {9, 9}, {9, 9}, 11564},
};

TEST(LbpDescriptor, EveryConfigurationInUse) {
    for (const auto& config : kConfigs) {
        const Descriptor descriptor(config.window, config.cell, config.step);
        EXPECT_EQ(descriptor.m_descSize, config.descSize) << config.user;
        const cv::Mat image = randomImage(config.window + cv::Size(2, 2), CV_8UC1, 21, 6);
        std::vector<float> features;
        descriptor.compute(image, features);
        ASSERT_EQ(features.size(), static_cast<size_t>(config.descSize)) << config.user;

        cv::Mat labels;
        CLBP::lbp(image, labels);
        const std::vector<float> expected = bruteForceHistograms(labels, config.cell, config.step);
        ASSERT_EQ(expected.size(), features.size()) << config.user;
        for (size_t i = 0; i < features.size(); i++) ASSERT_NEAR(features[i], expected[i], 1e-5) << config.user << " at " << i;
        for (size_t cell = 0; cell < features.size() / 59; cell++) {
            const float sum = std::accumulate(features.begin() + cell * 59, features.begin() + (cell + 1) * 59, 0.f);
            EXPECT_NEAR(sum, 1.f, 1e-5) << config.user << ", cell " << cell;
        }
    }
}

TEST(LbpDescriptor, FlatImageIsAllLabelOne) {
    const Descriptor descriptor({30, 30}, {5, 5}, {5, 5});
    std::vector<float> features;
    descriptor.compute(cv::Mat(32, 32, CV_8U, cv::Scalar(77)), features);
    ASSERT_EQ(features.size(), 2124u);
    for (size_t i = 0; i < features.size(); i++) EXPECT_FLOAT_EQ(features[i], i % 59 == 1 ? 1.f : 0.f) << i;
}

TEST(LbpDescriptor, PatchMustMatchTheWindow) {
    const Descriptor descriptor({30, 30}, {5, 5}, {5, 5});
    std::vector<float> features;
    vela_test::expectCvAssert([&] { descriptor.compute(cv::Mat(32, 31, CV_8U, cv::Scalar(1)), features); },
                              "lbp_image.size() == m_winSize", "windowLabels", "lbp.cpp");
}

TEST(LbpDescriptor, ThreeOutputFormsAgree) {
    const Descriptor descriptor({126, 126}, {9, 9}, {9, 9});
    const cv::Mat face = randomImage({128, 128}, CV_8UC3, 13, 8);
    std::vector<float> asVector;
    descriptor.compute(face, asVector);

    // Caller memory: exactly m_descSize floats written.
    std::vector<float> memory(descriptor.m_descSize + 1, -7.f);
    descriptor.compute(face, memory.data());
    EXPECT_EQ(memory.back(), -7.f);
    memory.pop_back();
    EXPECT_EQ(memory, asVector);

    // Empty matrix: a row view starting on a 32-byte boundary.
    cv::Mat row;
    descriptor.compute(face, row);
    ASSERT_EQ(row.size(), cv::Size(11564, 1));
    ASSERT_EQ(row.type(), CV_32F);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row.data) % 32, 0u);
    EXPECT_EQ(std::vector<float>(row.begin<float>(), row.end<float>()), asVector);

    // A matrix holding data of another shape is recreated; one of the right shape is reused.
    cv::Mat other(3, 5, CV_8U, cv::Scalar(1));
    descriptor.compute(face, other);
    EXPECT_EQ(other.size(), cv::Size(11564, 1));
    EXPECT_EQ(other.type(), CV_32F);
    const uchar* buffer = other.data;
    descriptor.compute(face, other);
    EXPECT_EQ(other.data, buffer);
    EXPECT_EQ(std::vector<float>(other.begin<float>(), other.end<float>()), asVector);
}

TEST(LbpDescriptor, SetImageWindowsMatchPatchesOfTheImage) {
    const cv::Mat parent = randomImage({160, 100}, CV_8UC1, 17, 5);
    const cv::Rect region(12, 9, 128, 80);
    Descriptor search({60, 30}, {12, 10}, {12, 10});
    search.setImage(parent(region));
    EXPECT_EQ(search.m_wholeSize, cv::Size(160, 100));
    EXPECT_EQ(search.m_roiOffset, cv::Point(12, 9));
    ASSERT_EQ(search.m_lbpImage.size(), region.size());
    // One-pixel frame of 0 around the labels.
    EXPECT_EQ(cv::countNonZero(search.m_lbpImage.row(0)) + cv::countNonZero(search.m_lbpImage.col(0)), 0);
    EXPECT_EQ(cv::countNonZero(search.m_lbpImage.row(79)) + cv::countNonZero(search.m_lbpImage.col(127)), 0);

    // The 60 x 30 label window at (x, y) is the descriptor of pixels (x - 1, y - 1, 62, 32).
    const cv::Mat image = parent(region).clone();
    for (cv::Point at : {cv::Point(1, 1), cv::Point(37, 22), cv::Point(67, 49)}) {
        std::vector<float> fromWindow(search.m_descSize), fromPatch;
        search.histograms(search.m_lbpImage(cv::Rect(at, search.m_winSize)), fromWindow.data());
        search.compute(image(cv::Rect(at.x - 1, at.y - 1, 62, 32)), fromPatch);
        EXPECT_EQ(fromWindow, fromPatch) << "window at " << at;
    }
}

TEST(LbpDescriptor, PixelsBeyondTheLastWholeCellAreIgnored) {
    const Descriptor descriptor({126, 126}, {9, 9}, {9, 9});
    cv::Mat labels(127, 127, CV_8U);
    cv::RNG(3).fill(labels, cv::RNG::UNIFORM, 0, 59);
    std::vector<float> full(descriptor.m_descSize), cropped(descriptor.m_descSize);
    descriptor.histograms(labels, full.data());
    descriptor.histograms(labels(cv::Rect(0, 0, 126, 126)), cropped.data());
    EXPECT_EQ(full, cropped);
}

TEST(LbpDescriptor, RefusesToWriteMoreThanItsLength) {
    // A label image with more cells than the descriptor was sized for, and a label outside
    // 0..58, would both write outside the caller's m_descSize floats.
    const Descriptor descriptor({30, 30}, {5, 5}, {5, 5});
    std::vector<float> out(descriptor.m_descSize);
    vela_test::expectCvError([&] { descriptor.histograms(cv::Mat(35, 30, CV_8U, cv::Scalar(1)), out.data()); },
                             "grid.area() * kLabelCount <= m_descSize");
    vela_test::expectCvError([&] { descriptor.histograms(cv::Mat(30, 30, CV_8U, cv::Scalar(59)), out.data()); },
                             "label[column] < kLabelCount");
    // A smaller label image simply leaves the missing cells at zero.
    std::vector<float> partial(descriptor.m_descSize, 5.f);
    descriptor.histograms(cv::Mat(10, 30, CV_8U, cv::Scalar(1)), partial.data());
    EXPECT_FLOAT_EQ(std::accumulate(partial.begin(), partial.end(), 0.f), 12.f);
}

}  // namespace

namespace {

// Raw bits of a histogram row, so that the comparison is exact (also for -0 and NaN).
std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}

TEST(LbpWindowHistograms, EqualHistogramsOfTheWindowBitForBit) {
    // The search descriptors (12 x 10 and 15 x 10 cells of a 60 x 30 window), one whose cells
    // overlap, and one with room left after its cells (zeros at the end). Labels are mostly one
    // value, so that bins reach the cell's full count, where repeated addition rounds most.
    struct Shape {
        cv::Size cell, step, descWindow;
    };
    const Shape shapes[] = {{{12, 10}, {12, 10}, {60, 30}},
                            {{15, 10}, {15, 10}, {60, 30}},
                            {{10, 10}, {5, 5}, {60, 30}},
                            {{12, 10}, {12, 10}, {70, 40}}};
    cv::Mat labels(90, 120, CV_8U);
    cv::RNG rng(11);
    rng.fill(labels, cv::RNG::UNIFORM, 0, 59);
    labels(cv::Rect(20, 10, 70, 50)).setTo(7);
    for (const Shape& shape : shapes) {
        const Descriptor descriptor(shape.descWindow, shape.cell, shape.step);
        CLBP::WindowHistograms windows(descriptor, labels, {60, 30});
        // Positions in an order that reuses cells counted for earlier windows, some twice.
        for (int i = 0; i < 300; ++i) {
            const cv::Point at(rng.uniform(0, labels.cols - 60 + 1), rng.uniform(0, labels.rows - 30 + 1));
            std::vector<float> direct(descriptor.m_descSize, 9.f), cached(descriptor.m_descSize, 9.f);
            descriptor.histograms(labels(cv::Rect(at, cv::Size(60, 30))), direct.data());
            windows.compute(at, cached.data());
            ASSERT_EQ(bitsOf(cached), bitsOf(direct)) << "cell " << shape.cell << " step " << shape.step << " at " << at;
        }
        // A walk of one to three labels a step, as the searches flood: new cells are made from a
        // cell made before one to three labels to the left, right, above or below, over more
        // cells than one block of storage holds.
        CLBP::WindowHistograms walked(descriptor, labels, {60, 30});
        cv::Point at(30, 30);
        const cv::Point moves[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 0}, {0, -2}, {-3, 0}, {0, 3}};
        for (int i = 0; i < 800; ++i) {
            const cv::Point next = at + moves[rng.uniform(0, 8)];
            if (next.x < 0 || next.y < 0 || next.x > labels.cols - 60 || next.y > labels.rows - 30) continue;
            at = next;
            std::vector<float> direct(descriptor.m_descSize, 9.f), cached(descriptor.m_descSize, 9.f);
            descriptor.histograms(labels(cv::Rect(at, cv::Size(60, 30))), direct.data());
            walked.compute(at, cached.data());
            ASSERT_EQ(bitsOf(cached), bitsOf(direct)) << "walk: cell " << shape.cell << " step " << shape.step << " at " << at;
        }
    }
}

TEST(LbpWindowHistograms, RefusesWindowsOutsideTheLabelsAndLabelsOutsideTheRange) {
    const Descriptor descriptor({60, 30}, {12, 10}, {12, 10});
    cv::Mat labels(40, 70, CV_8U, cv::Scalar(3));
    CLBP::WindowHistograms windows(descriptor, labels, {60, 30});
    std::vector<float> out(descriptor.m_descSize);
    vela_test::expectCvError([&] { windows.compute({11, 0}, out.data()); }, "position.x + m_window.width");
    vela_test::expectCvError([&] { windows.compute({-1, 0}, out.data()); }, "position.x >= 0");
    labels.at<uchar>(35, 65) = 59;
    vela_test::expectCvError([&] { CLBP::WindowHistograms(descriptor, labels, {60, 30}); },
                             "label[column] < kLabelCount");
}

}  // namespace

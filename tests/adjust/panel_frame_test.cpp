// Panel-frame finder: region labelling, the mapping back to the photograph, and whole
// photographs drawn in code.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "adjust/panel_frame.h"
#include "support/test_support.h"
#include "vela/vela.h"

namespace {

// kWhite is the only colour here with every channel at 200 or more, so panels are the only bright
// pixels; the background and subject are dark.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBackground(90, 100, 110);
const cv::Scalar kSubject(40, 50, 70);

ImageBuffer rawBuffer(const cv::Mat& image) {
    // Raw BGR pixels, whose byte count is rows x cols x 3 for these continuous images.
    return ImageBuffer{image.data, int32_t(image.total() * image.elemSize()), image.cols, image.rows, 0};
}

int32_t findFrame(const cv::Mat& image, PanelFrame& frame) {
    const ImageBuffer buffer = rawBuffer(image);
    return VELA_FindPanelFrame(&buffer, &frame);
}

// A photograph of `size`: bright panels drawn first, the subject's parts over them.
cv::Mat drawScene(cv::Size size, const std::vector<cv::Rect>& panels, const std::vector<cv::Rect>& subject) {
    // Subject rectangles are drawn last, so they cut holes in the panels, the way a person
    // standing before a backdrop does.
    cv::Mat image(size, CV_8UC3, kBackground);
    for (const cv::Rect& r : panels) cv::rectangle(image, r, kWhite, cv::FILLED);
    for (const cv::Rect& r : subject) cv::rectangle(image, r, kSubject, cv::FILLED);
    return image;
}

TEST(PanelFrame, LabelsOneFourConnectedBrightRegion) {
    // B bright; d all channels >= 200 but one at 199; . dark.
    const std::vector<std::string> rows = {
        "BB..B",
        ".Bd.B",
        ".BB.B",
        "...B.",
        "B....",
    };
    // (255, 200, 230) counts as bright because its lowest channel is exactly 200; the 'd' pixel
    // fails on its 199 channel.
    cv::Mat scan(5, 5, CV_8UC3, cv::Scalar::all(0));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (rows[r][c] == 'B') scan.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 200, 230);
            if (rows[r][c] == 'd') scan.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 199, 255);
        }
    cv::Mat labels = cv::Mat::zeros(5, 5, CV_32SC1);
    labels.at<int32_t>(2, 2) = 9;  // labelled before: neither relabelled nor crossed
    // A label beyond 16 bits is stored whole.
    EXPECT_EQ(vela::labelBrightRegion(scan, labels, cv::Point(0, 0), 70000), 4);
    for (const cv::Point& p : {cv::Point(0, 0), cv::Point(1, 0), cv::Point(1, 1), cv::Point(1, 2)})
        EXPECT_EQ(labels.at<int32_t>(p), 70000) << p;
    EXPECT_EQ(labels.at<int32_t>(2, 2), 9);
    EXPECT_EQ(cv::countNonZero(labels), 5);  // not the diagonal (3, 3), the column or the corner

    // Seeding at x = 4, y = 0 gives the right-hand column of three pixels; (3, 3) touches it only
    // diagonally.
    EXPECT_EQ(vela::labelBrightRegion(scan, labels, cv::Point(4, 0), 2), 3);
    // Label 0 is refused by an OpenCV assertion, since zero marks the pixels not yet labelled.
    vela_test::expectCvError([&] { vela::labelBrightRegion(scan, labels, cv::Point(3, 3), 0); }, "label != 0");
}

TEST(PanelFrame, MapsScanRectanglesBackExactly) {
    struct Case {
        cv::Size image;
        cv::Rect scan, expected;
    };
    // 1024 x 768 is twice the scan side, so each scan coordinate doubles: 101 becomes 202 and
    // width 299 becomes 598.
    const Case cases[] = {
        {{512, 384}, {100, 50, 300, 334}, {100, 50, 300, 334}},  // b = 1: the scan's own pixels
        {{1024, 768}, {101, 51, 299, 333}, {202, 102, 598, 666}},
        // 192 / (512 / 600.0) is 224.99999999999997 in doubles; the width is 225.
        {{600, 450}, {0, 0, 192, 384}, {0, 0, 225, 450}},
        // 32 / (512 / 784.0) is 49.00000000000001 in doubles; x is 49.
        {{784, 588}, {32, 10, 300, 374}, {49, 16, 459, 572}},
        // Taller than wide: the width is kept inside the photograph (2 + 500 > 501).
        {{501, 1000}, {1, 0, 256, 512}, {2, 0, 499, 1000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vela::scanToImage(c.scan, c.image), c.expected) << c.image << " " << c.scan;
}

TEST(PanelFrame, FindsTheBottomStandingPanelInPhotographsAtScanSize) {
    // 512 x 384: b = 1, C / 3 = 170, C / 2 = 256, the lowest quarter is rows 289..383, the
    // middle row 192.
    const cv::Size size(512, 384);
    const cv::Rect backdrop(0, 0, 512, 384);
    const cv::Rect head(206, 110, 100, 130);
    struct Case {
        const char* name;
        std::vector<cv::Rect> panels, subject;
        int32_t status;
        PanelFrame expected;
    };
    // Shared by the shoulder cases, which add a band at rows 300..383 inside the lowest quarter
    // touching one or both side edges; the frame is still the whole backdrop.
    const cv::Rect chest(150, 240, 212, 60);
    // Expected frames are (left, top, right, bottom): the panel at (100, 50) of 300 x 334 gives
    // right 400 and bottom 384, and the half-width and middle-row cases sit exactly on the 256 and
    // row 192 limits.
    const Case cases[] = {
        {"backdrop, subject in the lower middle", {backdrop}, {head, {150, 240, 212, 144}}, VELA_OK,
         {0, 0, 512, 384}},
        {"shoulders reach the right edge in the lowest quarter", {backdrop}, {head, chest, {100, 300, 412, 84}},
         VELA_OK, {0, 0, 512, 384}},
        {"shoulders reach the left edge in the lowest quarter", {backdrop}, {head, chest, {0, 300, 412, 84}},
         VELA_OK, {0, 0, 512, 384}},
        {"shoulders cover the whole bottom", {backdrop}, {head, chest, {0, 300, 512, 84}}, VELA_OK,
         {0, 0, 512, 384}},
        {"panel between dark margins", {{100, 50, 300, 334}}, {}, VELA_OK, {100, 50, 400, 384}},
        {"panel just half the width", {{0, 0, 256, 384}}, {}, VELA_OK, {0, 0, 256, 384}},
        {"panel narrower than half the width", {{0, 0, 250, 384}}, {}, VELA_ERROR, {}},
        {"panel up to the middle row", {{0, 192, 512, 192}}, {}, VELA_OK, {0, 192, 512, 384}},
        {"panel not above the middle row", {{0, 193, 512, 191}}, {}, VELA_ERROR, {}},
        {"larger narrow region beats a smaller wide one", {{0, 0, 200, 384}, {260, 250, 252, 134}}, {}, VELA_ERROR, {}},
        {"no bright pixel", {}, {}, VELA_ERROR, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFrame frame{-7, -7, -7, -7};
        const int32_t status = findFrame(drawScene(size, c.panels, c.subject), frame);
        EXPECT_EQ(status, c.status);
        if (status != VELA_OK) {
            EXPECT_EQ(frame.left, -7);  // nothing written
            continue;
        }
        EXPECT_EQ(frame.left, c.expected.left);
        EXPECT_EQ(frame.top, c.expected.top);
        EXPECT_EQ(frame.right, c.expected.right);
        EXPECT_EQ(frame.bottom, c.expected.bottom);
    }
}

TEST(PanelFrame, ScaledPhotographsMapBackToTheirOwnPixels) {
    struct Case {
        cv::Size size;
        cv::Rect panel;
    };
    const Case cases[] = {
        {{1024, 768}, {200, 100, 600, 668}},  // halved by the pyramid
        {{800, 600}, {160, 100, 480, 500}},   // filtered and resized (b = 0.64)
        {{300, 400}, {40, 60, 220, 340}},     // enlarged (b = 1.28)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size);
        PanelFrame frame{};
        ASSERT_EQ(findFrame(drawScene(c.size, {c.panel}, {}), frame), VELA_OK);
        // The edges blur over a pixel or two of the scan.
        const double slack = 2.0 * std::max(c.size.width, c.size.height) / vela::kPanelScanSide;
        EXPECT_NEAR(frame.left, c.panel.x, slack);
        EXPECT_NEAR(frame.top, c.panel.y, slack);
        EXPECT_NEAR(frame.right, c.panel.x + c.panel.width, slack);
        // The bottom is expected exactly, unlike the blurred sides, because every panel in these
        // cases reaches the photograph's bottom edge.
        EXPECT_EQ(frame.bottom, c.size.height);
    }
}

TEST(PanelFrame, RefusesNearlyWhiteAndEmptyImages) {
    PanelFrame frame{};
    // Each colour has one channel at 199, so the whole image sits just below brightness on a
    // different channel each time.
    for (const cv::Scalar& colour : {cv::Scalar(199, 255, 255), cv::Scalar(255, 199, 255), cv::Scalar(255, 255, 199)}) {
        EXPECT_EQ(findFrame(cv::Mat(384, 512, CV_8UC3, colour), frame), VELA_ERROR) << colour;
    }
    const ImageBuffer empty{nullptr, 0, 0, 0, 0};
    const unsigned char garbage[] = {9, 9, 9, 9};
    // Four bytes offered as encoded data (last field 1) that cannot be decoded.
    const ImageBuffer undecodable{garbage, 4, 0, 0, 1};
    EXPECT_EQ(VELA_FindPanelFrame(&empty, &frame), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(&undecodable, &frame), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(nullptr, &frame), VELA_ERROR);
}

TEST(PanelFrame, CheckerboardOfSingleBrightPixelsFinishes) {
    // 131072 one-pixel regions: more labels than a 16-bit counter can number.
    cv::Mat board(512, 512, CV_8UC3);
    // Pixels with (r + c) even are white, so no two bright pixels share an edge: 512 x 512 / 2 =
    // 131072 one-pixel regions, none of them wide enough to be a panel.
    for (int r = 0; r < board.rows; ++r)
        for (int c = 0; c < board.cols; ++c)
            board.at<cv::Vec3b>(r, c) = ((r + c) % 2 == 0) ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    PanelFrame frame{};
    EXPECT_EQ(findFrame(board, frame), VELA_ERROR);
}

}  // namespace

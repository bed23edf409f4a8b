/*
 * Tests face location, which returns every verified face, including faces smaller than the
 * analysis accepts: the in-place suppression of weaker overlapping faces, the compaction that
 * follows, and the exports VELA_LocateFaces (an ImageBuffer, encoded or raw) and
 * VELA_LocateFacesEx (an OpenCV matrix). LocatedFaces receives what an export hands out and frees
 * the rectangle array through VELA_SvDestroyRectangles. The export cases cover images without
 * faces, null arguments, one face, real portraits, a small face and two faces side by side.
 */
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "api/boundary.h"
#include "detect/detect_fixtures.h"
#include "detect/face_location.h"
#include "support/test_support.h"

using namespace vela;
using detect_test::astronautScaled;
using detect_test::coversAstronautFace;

namespace {

// A default rectangle, the value that suppressOverlappingFaces writes into a removed face and
// compactFaces treats as a hole.
const cv::Rect kEmpty;

// What a face-location export handed out, released on destruction.
struct LocatedFaces {
    // Start values an export must replace: expectNoFace requires count 0 and a null array, which
    // neither -7 nor the non-null pointer satisfies.
    int32_t status = 12345;
    int32_t count = -7;
    int32_t* rectangles = reinterpret_cast<int32_t*>(0x10);  // must be overwritten
    // Frees only after a successful call that left a non-null array; after a failure the pointer
    // may still hold its start value and must not reach VELA_SvDestroyRectangles.
    ~LocatedFaces() {
        if (status == VELA_OK && rectangles) VELA_SvDestroyRectangles(&rectangles);
    }
    // Each face takes four int32 values, left, top, right, bottom; built from two corners, {10,
    // 20, 50, 70} gives a 40 x 50 rectangle at (10, 20).
    cv::Rect face(int k) const {
        const int32_t* r = rectangles + 4 * k;
        return cv::Rect(cv::Point(r[0], r[1]), cv::Point(r[2], r[3]));  // right, bottom exclusive
    }
};

// Encodes the image in the given format and passes the bytes with zero width and height and a last
// field of 1; the raw case below passes pixels with their dimensions and 0.
void locateEncoded(const cv::Mat& image, const char* extension, LocatedFaces& out) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(extension, image, bytes));
    const ImageBuffer buffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
    out.status = VELA_LocateFaces(&buffer, &out.rectangles, &out.count);
}

// A face-free image is a successful call with count 0 and no array handed out; lastError is
// printed only to explain an unexpected status.
void expectNoFace(const LocatedFaces& located, const std::string& what) {
    EXPECT_EQ(located.status, VELA_OK) << what << ": " << lastError();
    EXPECT_EQ(located.count, 0) << what;
    EXPECT_EQ(located.rectangles, nullptr) << what;
}

}  // namespace

// Losers are overwritten with an empty rectangle rather than erased, so positions stay aligned
// with the scores. Of two overlapping faces the lower score is emptied, the earlier one on a tie;
// a negative score empties a face on its own, while exactly 0 is kept.
TEST(SuppressOverlappingFaces, TheHigherScoreWinsAndAnEmptiedFaceRemovesNothing) {
    const cv::Rect a(0, 0, 100, 100), inside(10, 10, 80, 80), far(300, 0, 100, 100);
    struct Case {
        const char* what;
        std::vector<cv::Rect> rects;
        std::vector<float> scores;
        std::vector<cv::Rect> expected;
    };
    const Case cases[] = {
        {"0.3 and 0.6 overlapping: only the 0.6 one stays", {a, inside}, {0.3f, 0.6f}, {kEmpty, inside}},
        {"the same the other way round", {inside, a}, {0.6f, 0.3f}, {inside, kEmpty}},
        {"equal scores: the later one stays", {a, inside}, {0.5f, 0.5f}, {kEmpty, inside}},
        {"far apart: both stay", {a, far}, {0.2f, 0.9f}, {a, far}},
        {"negative scores are dropped", {a, far}, {-0.01f, 0.0f}, {kEmpty, far}},
        // A loses to B and is emptied, so it no longer overlaps C, which overlaps only A.
        {"an emptied face removes nothing further",
         {cv::Rect(0, 0, 100, 100), cv::Rect(0, 0, 100, 95), cv::Rect(0, 80, 100, 20)},
         {0.5f, 0.9f, 0.3f},
         {kEmpty, cv::Rect(0, 0, 100, 95), cv::Rect(0, 80, 100, 20)}},
    };
    for (const Case& c : cases) {
        std::vector<cv::Rect> rects = c.rects;
        suppressOverlappingFaces(rects, c.scores);
        EXPECT_EQ(rects, c.expected) << c.what;
    }
}

// compactFaces fills each hole with the last element, so order is not kept. Tracing {empty, B,
// empty, D}: D moves into position 0, the trailing empty is dropped, leaving {D, B}.
TEST(CompactFaces, EmptiedFacesAreFilledFromTheBack) {
    const cv::Rect A(1, 1, 5, 5), B(2, 2, 5, 5), C(3, 3, 5, 5), D(4, 4, 5, 5);
    struct Case {
        std::vector<cv::Rect> in, out;
    };
    const Case cases[] = {
        {{A, kEmpty, C, D}, {A, D, C}},
        {{kEmpty, B, kEmpty, D}, {D, B}},
        {{A, B, kEmpty}, {A, B}},
        {{kEmpty, kEmpty}, {}},
        {{A, B, C}, {A, B, C}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<cv::Rect> rects = c.in;
        compactFaces(rects);
        EXPECT_EQ(rects, c.out);
    }
}

// Cascade A is loaded by hand and the verifier left unset; locateAllFaces must throw rather than
// return unverified cascade hits.
TEST(LocateAllFaces, CandidatesWithoutAVerifierAreAnErrorNotAnAnswer) {
    const cv::Mat portrait = astronautScaled(1.0);
    REQUIRE_ASTRONAUT(portrait);
    FaceDetectionModels models;  // cascade A only, whatever the build embedded
    const EmbeddedModel& text = embeddedModel("haarcascade_frontalface_alt");
    ASSERT_TRUE(models.cascadeA.loadFromText(reinterpret_cast<const char*>(text.data), text.size));
    std::vector<cv::Rect> faces;
    vela_test::expectCvError([&] { locateAllFaces(models, portrait, faces); }, "face verifier not loaded");
}

// Whether the type is unsupported, the matrix empty, the bytes undecodable or the pixels uniform,
// the export must report VELA_OK with count 0 and a null array.
TEST(LocateFacesExports, ImagesWithoutFacesGiveCountZeroAndNoArray) {
    {
        cv::Mat asFloat;
        cv::Mat(300, 400, CV_8UC3, cv::Scalar(30, 90, 200)).convertTo(asFloat, CV_32F);
        LocatedFaces located;
        located.status = VELA_LocateFacesEx(&asFloat, &located.rectangles, &located.count);
        expectNoFace(located, "float matrix");
        const cv::Mat portrait = astronautScaled(2.0);
        // The float copy of a real portrait shows that the type alone, not the content, gives no
        // face; the case is skipped when the fixture image is unavailable.
        if (!portrait.empty()) {  // even with a face in it
            portrait.convertTo(asFloat, CV_32F);
            LocatedFaces withFace;
            withFace.status = VELA_LocateFacesEx(&asFloat, &withFace.rectangles, &withFace.count);
            expectNoFace(withFace, "float matrix of the portrait");
        }
    }
    {
        const cv::Mat empty;
        LocatedFaces located;
        located.status = VELA_LocateFacesEx(&empty, &located.rectangles, &located.count);
        expectNoFace(located, "empty matrix");
    }
    {
        const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
        const ImageBuffer undecodable{junk, int32_t(sizeof junk), 0, 0, 1};
        LocatedFaces located;
        located.status = VELA_LocateFaces(&undecodable, &located.rectangles, &located.count);
        expectNoFace(located, "undecodable bytes");
        // A buffer without data is refused (-1, nothing handed out), as every ImageBuffer is.
        const ImageBuffer nothing{nullptr, 0, 0, 0, 1};
        int32_t* rectangles = nullptr;
        int32_t count = -5;
        // A null data pointer is refused, and both outputs keep the values they had before the
        // call.
        EXPECT_EQ(VELA_LocateFaces(&nothing, &rectangles, &count), VELA_ERROR);
        EXPECT_EQ(count, -5);
        EXPECT_EQ(rectangles, nullptr);
    }
    {
        const cv::Mat flat(240, 320, CV_8UC3, cv::Scalar(20, 160, 90));
        // Raw pixels: the byte size is rows x cols x 3, with width and height given and a last
        // field of 0.
        const ImageBuffer raw{flat.data, int32_t(flat.total() * 3), flat.cols, flat.rows, 0};
        LocatedFaces located;
        located.status = VELA_LocateFaces(&raw, &located.rectangles, &located.count);
        expectNoFace(located, "flat raw pixels");
    }
}

TEST(LocateFacesExports, PhotographsWithoutPeopleGiveCountZero) {
    // The cascade fires on some of these (the cat, the motorcycle): the verifier must reject it.
    const std::string folder = "/usr/lib/python3/dist-packages/skimage/data/";
    // A photo missing from the folder is skipped; each one present is re-encoded as PNG and must
    // give no face.
    for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png", "horse.png"}) {
        const cv::Mat photo = cv::imread(folder + name, cv::IMREAD_COLOR);
        if (photo.empty()) continue;
        LocatedFaces located;
        locateEncoded(photo, ".png", located);
        expectNoFace(located, name);
    }
}

TEST(LocateFacesExports, NullArgumentsFail) {
    const cv::Mat image(10, 10, CV_8UC3, cv::Scalar(0));
    int32_t* rectangles = nullptr;
    int32_t count = 0;
    // Every null argument to either export is refused with VELA_ERROR.
    EXPECT_EQ(VELA_LocateFacesEx(nullptr, &rectangles, &count), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFacesEx(&image, nullptr, &count), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFacesEx(&image, &rectangles, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFaces(nullptr, &rectangles, &count), VELA_ERROR);
}

TEST(LocateFacesExports, OneRectangleOnTheAstronautsFace) {
    const cv::Mat portrait = astronautScaled(2.0);  // face about 200 pixels
    REQUIRE_ASTRONAUT(portrait);
    LocatedFaces located;
    locateEncoded(portrait, ".png", located);
    ASSERT_EQ(located.status, VELA_OK) << lastError();
    ASSERT_EQ(located.count, 1);
    ASSERT_NE(located.rectangles, nullptr);
    const cv::Rect face = located.face(0);
    EXPECT_TRUE(coversAstronautFace(face, 2.0)) << face;

    // The same face as the internal operation gives, with right and bottom exclusive.
    std::vector<cv::Rect> internal;
    // The internal call yields x, y, width and height; the export's third and fourth values must
    // equal x + width and y + height.
    locateAllFaces(portrait, internal);
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_EQ(located.rectangles[2], internal[0].x + internal[0].width);
    EXPECT_EQ(located.rectangles[3], internal[0].y + internal[0].height);

    // The matrix variant with the grey image finds the same face.
    cv::Mat grey;
    cv::cvtColor(portrait, grey, cv::COLOR_BGR2GRAY);
    LocatedFaces fromGrey;
    // The same portrait as a grey matrix through VELA_LocateFacesEx must give the identical
    // rectangle.
    fromGrey.status = VELA_LocateFacesEx(&grey, &fromGrey.rectangles, &fromGrey.count);
    ASSERT_EQ(fromGrey.count, 1);
    EXPECT_EQ(fromGrey.face(0), face);

    // Destroying through the struct's own pointer sets it to null, so the destructor later skips a
    // second free.
    EXPECT_EQ(VELA_SvDestroyRectangles(&located.rectangles), VELA_OK);
    EXPECT_EQ(located.rectangles, nullptr);
}

TEST(LocateFacesExports, OneRectangleOnEachFaceOfRealPortraits) {
    // Studio portraits of one person each; their point files start with the two pupils.
    VELA_REQUIRE_SHARED_DATA(data);
    const std::string folder = data + "/frl_london_set/neutral_front/";
    int checked = 0;
    // Each point file begins with a count, then the x and y of each pupil; a stem whose file
    // cannot be read is skipped, but at least one portrait must be checked, and its single
    // returned face must contain both pupils.
    for (const char* stem : {"001_03", "002_03", "004_03", "011_03", "016_03", "020_03"}) {
        std::ifstream points(folder + stem + ".tem");
        int count = 0;
        cv::Point2f pupils[2];
        points >> count >> pupils[0].x >> pupils[0].y >> pupils[1].x >> pupils[1].y;
        if (!points) continue;  // not in this copy of the data
        std::ifstream file(folder + stem + ".jpg", std::ios::binary);
        // Reads the whole JPEG into memory so it is passed as an encoded buffer.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const ImageBuffer buffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
        LocatedFaces located;
        located.status = VELA_LocateFaces(&buffer, &located.rectangles, &located.count);
        ASSERT_EQ(located.status, VELA_OK) << stem << ": " << lastError();
        ASSERT_EQ(located.count, 1) << stem;
        const cv::Rect face = located.face(0);
        EXPECT_TRUE(face.contains(pupils[0]) && face.contains(pupils[1])) << stem << " " << face;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no portrait of the list in " << folder;
}

TEST(LocateFacesExports, SmallAndSeveralFacesAreAllReturned) {
    // At factor 0.65 the face is about 64 pixels: too small for the analysis, found here.
    const cv::Mat small = astronautScaled(0.65);
    // This face is below the analysis floor of 160 yet must come back as one rectangle.
    REQUIRE_ASTRONAUT(small);
    LocatedFaces one;
    one.status = VELA_LocateFacesEx(&small, &one.rectangles, &one.count);
    ASSERT_EQ(one.count, 1) << lastError();
    EXPECT_TRUE(coversAstronautFace(one.face(0), 0.65)) << one.face(0);

    // Two portraits side by side: both faces are returned, one rectangle on each. (The
    // verifier lets the suit patch through at some sizes; false alarms are counted in the
    // verifier's card in training/REPORT.md, not here.)
    const cv::Mat portrait = astronautScaled(1.0);
    cv::Mat pair;
    // Each returned rectangle is tested against the face on the left and, shifted back by one
    // image width, against the face on the right; each side must be covered exactly once, while
    // any further rectangles are tolerated.
    cv::hconcat(portrait, portrait, pair);
    LocatedFaces several;
    several.status = VELA_LocateFacesEx(&pair, &several.rectangles, &several.count);
    ASSERT_EQ(several.status, VELA_OK) << lastError();
    int onLeft = 0, onRight = 0;
    for (int k = 0; k < several.count; ++k) {
        onLeft += coversAstronautFace(several.face(k), 1.0);
        onRight += coversAstronautFace(several.face(k) - cv::Point(portrait.cols, 0), 1.0);
    }
    EXPECT_EQ(onLeft, 1);
    EXPECT_EQ(onRight, 1);
}

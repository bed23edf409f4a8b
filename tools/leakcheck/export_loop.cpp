// Calls every export of libvela.so a number of times, including failing calls, and releases
// everything it is handed; run under valgrind --leak-check=full by tools/leakcheck/run.sh,
// which expects no definitely or indirectly lost block.
//   vela_export_loop [ROUNDS]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/scenes.h"
#include "vela/vela.h"

namespace {

// Count of calls whose answer differed from the expected one. main turns any nonzero count into
// exit status 1, so a wrong answer fails the run as well as a leak does.
int g_failures = 0;

// Records a mismatch without stopping, so that every export is still called in each round and
// valgrind sees the allocations of all of them.
void expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "unexpected answer: %s\n", what);
        ++g_failures;
    }
}


// Each adjustment export runs on the raw and the JPEG buffer, then on the truncated JPEG, where it
// must answer VELA_ERROR. The failing path is called too, so memory it takes before failing would
// also show up as lost.
void adjustExports(const ImageBuffer& raw, const ImageBuffer& jpeg, const ImageBuffer& broken) {
    int32_t steps[2];
    PanelFrame frame;
    for (const ImageBuffer* buffer : {&raw, &jpeg}) {
        expect(VELA_EvalWhiteBalanceCompensation(buffer, steps) == VELA_OK, "white balance");
        expect(VELA_FindPanelFrame(buffer, &frame) == VELA_OK, "panel frame");
    }
    expect(VELA_EvalWhiteBalanceCompensation(&broken, steps) == VELA_ERROR, "white balance, broken image");
    expect(VELA_FindPanelFrame(&broken, &frame) == VELA_ERROR, "panel frame, broken image");
}

void faceExports(const ImageBuffer& raw, const ImageBuffer& jpeg, const ImageBuffer& broken, const cv::Mat& image) {
    ImageAnalysisResult record{};
    // Fixed eye centres about 40 pixels apart. They let the analysis with options 0 succeed on a
    // scene where the searching call (options 1) must answer VELA_NO_FACE.
    record.eyeAX = 140, record.eyeAY = 200, record.eyeBX = 100, record.eyeBY = 201;
    const ImageAnalysisResult given = record;
    for (const ImageBuffer* buffer : {&raw, &jpeg}) {
        // Each call gets a fresh copy of the given record, because an analysis writes into the
        // record it is handed and every call must start from the same eyes.
        ImageAnalysisResult searched = given;
        expect(VELA_RunImageAnalysisEx(buffer, &searched, 1) == VELA_NO_FACE, "analysis, no face");
        record = given;
        expect(VELA_RunImageAnalysisEx(buffer, &record, 0) == VELA_OK, "analysis, given eyes");
        ImageAnalysisResult detailed = given;
        AnalysisDetails details{};
        expect(VELA_RunImageAnalysisDetails(buffer, &detailed, 0, &details) == VELA_OK, "analysis with details");
        // The details can hand out a background mask image. It is released here only when one was
        // handed out.
        if (details.backgroundMask) expect(VELA_FreeImage(&details.backgroundMask) == VELA_OK, "free the mask");
        CroppedImage* crop = nullptr;
        expect(VELA_CropPicture(buffer, record, &crop) == VELA_OK, "crop");
        OutputImage* adjusted = nullptr;
        expect(VELA_ChangeContrastAndBrightness(crop, &adjusted, 1.2f, 5.f) == VELA_OK, "contrast");
        expect(VELA_FreeImage(&adjusted) == VELA_OK, "free adjusted");
        // The crop's inner image is released through its own pointer before the crop itself. Both
        // releases must answer VELA_OK in this order.
        OutputImage* inner = crop->image;
        expect(VELA_FreeImage(&inner) == VELA_OK, "free the crop's image first");
        expect(VELA_FreeCroppedImage(&crop) == VELA_OK, "free crop");
        int32_t* faces = nullptr;
        int32_t count = -1;
        // The scene has no face, so the search must answer VELA_OK with a count of 0. The empty
        // result still goes through the destroy call, which must answer VELA_OK.
        expect(VELA_LocateFaces(buffer, &faces, &count) == VELA_OK && count == 0, "locate faces");
        expect(VELA_SvDestroyRectangles(&faces) == VELA_OK, "destroy no rectangles");
    }
    // The matrix exports take a cv::Mat by address. The given eyes are restored before that
    // analysis, as the loop above overwrote the record.
    record = given;
    expect(VELA_RunImageAnalysisMat(&image, &record, 0) == VELA_OK, "analysis of a matrix");
    CroppedImage* crop = nullptr;
    expect(VELA_CropPictureMat(&image, record, &crop) == VELA_OK, "crop of a matrix");
    // Left for the flush at the end of the round.
    int32_t* faces = nullptr;
    int32_t count = -1;
    expect(VELA_LocateFacesEx(&image, &faces, &count) == VELA_OK, "locate faces in a matrix");
    expect(VELA_SvDestroyRectangles(&faces) == VELA_OK, "destroy rectangles");
    ImageAnalysisResult refused = given;
    // Failing calls follow on the truncated buffer and on a missing file, each expected to answer
    // VELA_ERROR. The last failure leaves a message that VELA_GetLastError must return with a
    // positive length into the 64-byte buffer.
    expect(VELA_RunImageAnalysisEx(&broken, &refused, 0) == VELA_ERROR, "analysis, broken image");
    expect(VELA_CropPicture(&broken, given, &crop) == VELA_ERROR, "crop, broken image");
    expect(VELA_RunImageAnalysis("/nonexistent/vela.jpg", &refused, 1) == VELA_ERROR, "analysis, missing file");
    char message[64];
    expect(VELA_GetLastError(message, sizeof message) > 0, "the failure's message");
}

// A type-8 template (big-endian header, 128 float32 values).
std::vector<unsigned char> serialisedTemplate(float seed) {
    // Nine header bytes followed by 128 values of four bytes each make 521 bytes, the size passed
    // with each template below.
    std::vector<unsigned char> bytes = {0, 0, 0, 8, 70, 0, 0, 0, 128};
    // Each value is (i mod 7) × 0.01 plus the seed, so seeds 0.1 and 0.2 give two similar but
    // different templates. For example, i = 10 with seed 0.1 gives 0.13.
    for (int i = 0; i < 128; ++i) {
        const float value = float(i % 7) * 0.01f + seed;
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        // Each float's bits are written most significant byte first, by shifts of 24, 16, 8 and 0,
        // whatever the host's byte order.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return bytes;
}

void templateExports(const ImageBuffer& raw, const cv::Mat& image, const char* path) {
    std::vector<unsigned char> a = serialisedTemplate(0.1f), b = serialisedTemplate(0.2f);
    // Sizes travel by pointer inside TemplateBuffer. 521 is exactly the serialised length; the 520
    // below is one byte short and must be refused.
    int32_t sizeA = 521, sizeB = 521;
    float score = 0.f;
    expect(VELA_CompareFaces(TemplateBuffer{a.data(), &sizeA}, TemplateBuffer{b.data(), &sizeB}, &score) == VELA_OK,
           "compare");
    int32_t tooShort = 520;
    expect(VELA_CompareFaces(TemplateBuffer{a.data(), &tooShort}, TemplateBuffer{b.data(), &sizeB}, &score) == VELA_ERROR,
           "compare, short template");
    // No face in the scene: the extraction fails and hands nothing out.
    unsigned char bytes[521];
    int32_t capacity = 521;
    TemplateBuffer buffer{bytes, &capacity};
    OutputImage* face = nullptr;
    expect(VELA_ExtractTemplateEx(&raw, &buffer, &face) == VELA_ERROR, "extract, no face");
    expect(VELA_ExtractTemplateMat(&image, &buffer) == VELA_ERROR, "extract from a matrix, no face");
    expect(VELA_GetSerializationBuffsizeEx(&raw, &buffer) == VELA_ERROR, "size query, no face");
    expect(VELA_GetSerializationBuffsizeMat(&image, &buffer) == VELA_ERROR, "size query of a matrix, no face");
    expect(VELA_ExtractTemplate(path, &buffer, &face) == VELA_ERROR, "extract from a file, no face");
    expect(VELA_GetSerializationBuffsize(path, &buffer) == VELA_ERROR, "size query of a file, no face");

    int32_t id = -1;
    expect(VELA_CreateRecognitionObject(&id) == VELA_OK, "create recognition object");
    // Both templates are joined into one byte run. sizes gives the length of each part and labels
    // tags them 3 and 4.
    std::vector<unsigned char> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const int32_t sizes[2] = {521, 521};
    const int32_t labels[2] = {3, 4};
    expect(VELA_SvAddTemplates(id, both.data(), sizes, labels, 2) == VELA_OK, "add templates");
    // Adding under id + 1 is expected to fail.
    expect(VELA_SvAddTemplates(id + 1, both.data(), sizes, labels, 2) == VELA_ERROR, "add, unknown id");
    int32_t removed = 0;
    // Only the first label (3) is passed with count 1, so exactly one template must be reported
    // removed.
    expect(VELA_SvRemoveTemplates(id, labels, 1, &removed) == VELA_OK && removed == 1, "remove templates");
    const int32_t box[4] = {10, 10, 120, 150};
    int32_t* outLabels = nullptr;
    float* outScores = nullptr;
    // A prediction inside the box (10, 10, 120, 150) on the faceless scene may answer OK or ERROR.
    // Only the release of what it hands out is checked strictly.
    const int32_t predicted = VELA_SvPredict(id, &image, box, 1, &outLabels, &outScores);
    expect(predicted == VELA_OK || predicted == VELA_ERROR, "predict");
    expect(VELA_SvDestroyVectors(&outLabels, &outScores) == VELA_OK, "destroy vectors");
    int32_t* boxes = nullptr;
    int32_t count = 0;
    expect(VELA_SvDetect(id, &image, &boxes, &count, &outLabels, &outScores) == VELA_OK && count == 0, "detect");
    expect(VELA_SvDestroyRectangles(&boxes) == VELA_OK && VELA_SvDestroyVectors(&outLabels, &outScores) == VELA_OK,
           "destroy detect results");
    // The object stays for the flush.
}

// Releasing null pointers must answer VELA_NOT_OWNED, and arrays made here with new[] must be
// accepted by the destroy exports. The flush then has to release what the round left, the matrix
// crop and the recognition object among it.
void releaseExports() {
    OutputImage* none = nullptr;
    CroppedImage* noCrop = nullptr;
    expect(VELA_FreeImage(&none) == VELA_NOT_OWNED, "free null image");
    expect(VELA_FreeCroppedImage(&noCrop) == VELA_NOT_OWNED, "free null crop");
    int32_t* rectangles = new int32_t[8];
    int32_t* labels = new int32_t[2];
    float* scores = new float[2];
    expect(VELA_SvDestroyRectangles(&rectangles) == VELA_OK, "destroy rectangles");
    expect(VELA_SvDestroyVectors(&labels, &scores) == VELA_OK, "destroy vectors");
    expect(VELA_FlushMemory() == VELA_OK, "flush");
}

}  // namespace

int main(int argc, char** argv) {
    // Three rounds unless a count is given. atoi makes a non-numeric argument 0, and then no round
    // runs.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const cv::Mat image = vela_test::panelScene(240, 320);
    std::vector<unsigned char> jpegBytes;
    cv::imencode(".jpg", image, jpegBytes);
    // The first 40 bytes of the JPEG form the truncated image that the failing calls are handed.
    std::vector<unsigned char> brokenBytes(jpegBytes.begin(), jpegBytes.begin() + 40);
    // The raw buffer holds the scene's bytes, 3 per pixel, with its width and height and a last
    // field of 0. The encoded buffers give size 0 × 0 and a last field of 1.
    const ImageBuffer raw{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
    const ImageBuffer jpeg{jpegBytes.data(), int32_t(jpegBytes.size()), 0, 0, 1};
    const ImageBuffer broken{brokenBytes.data(), int32_t(brokenBytes.size()), 0, 0, 1};
    const char* path = "vela_export_loop.jpg";  // in the working folder, removed at the end
    cv::imwrite(path, image);

    // Every round calls the same exports, so memory lost per call grows with the number of rounds
    // and stands apart from one-time allocations.
    for (int round = 0; round < rounds; ++round) {
        adjustExports(raw, jpeg, broken);
        faceExports(raw, jpeg, broken, image);
        templateExports(raw, image, path);
        ImageAnalysisResult fromFile{};
        fromFile.eyeAX = 140, fromFile.eyeAY = 200, fromFile.eyeBX = 100, fromFile.eyeBY = 201;
        expect(VELA_RunImageAnalysis(path, &fromFile, 0) == VELA_OK, "analysis of a file");
        releaseExports();
    }
    std::remove(path);
    std::printf("%d rounds, %d unexpected answers\n", rounds, g_failures);
    return g_failures == 0 ? 0 : 1;
}

// Images handed to callers and their release through the exports: every pointer is freed once,
// foreign or stale pointers are refused with -33, and a flush frees everything.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/output_images.h"
#include "vela/vela.h"

namespace vela {
namespace {

// Each test starts and ends with a flush, so it sees empty registries: counts such as 2u and 5u
// below hold only because SetUp leaves nothing held, and TearDown frees whatever a failed test
// left behind.
class OutputImages : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VELA_FlushMemory(), VELA_OK); }
    void TearDown() override { VELA_FlushMemory(); }

    // Six bytes as a 2 by 1 image; the first byte is the caller's value, so a test can tell its
    // own image apart by data[0] (42 for the newcomer, the thread number in the concurrent test).
    static OutputImage* smallImage(unsigned char value = 5) {
        const unsigned char bytes[6] = {value, 1, 2, 3, 4, 5};
        return makeOutputImage(bytes, sizeof bytes, 2, 1);
    }
    // A 1 by 1 crop of three bytes; the transform is handed over as given, and the refcount checks
    // below show the crop shares its data rather than copying it.
    static CroppedImage* smallCrop(const cv::Mat& transform) {
        const unsigned char bytes[3] = {9, 8, 7};
        return makeCroppedImage(bytes, sizeof bytes, 1, 1, transform);
    }
};

// Counts destructions into a counter the test owns, so a test can see exactly when the registry
// drops its last reference; the counter must outlive every such object.
struct CountedObject : RecognitionObject {
    explicit CountedObject(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~CountedObject() override { ++m_destroyed; }
    std::atomic<int>& m_destroyed;
};

TEST_F(OutputImages, CopiesTheBytesWithTheRecordLayout) {
    cv::Mat wide(3, 10, CV_8UC3);
    cv::randu(wide, 0, 256);
    const cv::Mat view = wide(cv::Rect(2, 1, 4, 2));  // rows with padding between them
    OutputImage* image = makeOutputImage(view);
    ASSERT_NE(image, nullptr);
    // 24 bytes, not the 30-byte stride of `wide` times two rows, so the copy packs the rows of the
    // view end to end.
    EXPECT_EQ(image->dataSize, 4 * 2 * 3);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->isEncoded, 0);
    // Wraps the returned data with the default packed step, so the comparison passes only if the
    // rows were copied without the parent's padding.
    const cv::Mat back(2, 4, CV_8UC3, image->data);
    EXPECT_EQ(cv::norm(back, view, cv::NORM_INF), 0);
    EXPECT_EQ(VELA_FreeImage(&image), VELA_OK);
}

TEST_F(OutputImages, SecondReleaseIsRefused) {
    OutputImage* image = smallImage();
    ASSERT_NE(image, nullptr);
    OutputImage* stale = image;
    // Kept const so the check after the refusal can show the refused call wrote nothing back into
    // `stale`.
    OutputImage* const address = image;
    EXPECT_EQ(VELA_FreeImage(&image), VELA_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(VELA_FreeImage(&stale), VELA_NOT_OWNED);
    EXPECT_EQ(stale, address) << "a refused pointer is left as it was";
    // The refused second release neither freed nor registered anything: the one image was released
    // exactly once.
    EXPECT_EQ(heldImageCount(), 0u);
}

TEST_F(OutputImages, NullAndForeignPointersAreRefusedUntouched) {
    OutputImage* none = nullptr;
    EXPECT_EQ(VELA_FreeImage(&none), VELA_NOT_OWNED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VELA_FreeImage(nullptr), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeCroppedImage(nullptr), VELA_NOT_OWNED);

    // A zeroed struct the library never handed out; it is refused by its address alone, whatever
    // its contents.
    OutputImage foreign{};
    OutputImage* foreignPointer = &foreign;
    EXPECT_EQ(VELA_FreeImage(&foreignPointer), VELA_NOT_OWNED);
    EXPECT_EQ(foreignPointer, &foreign);

    // An output image is not a cropped image, even though both came from the library.
    OutputImage* image = smallImage();
    // Output images and crops are looked up separately, so an output image's address is not found
    // among the crops and the refusal leaves it allocated.
    CroppedImage* disguised = reinterpret_cast<CroppedImage*>(image);
    EXPECT_EQ(VELA_FreeCroppedImage(&disguised), VELA_NOT_OWNED);
    EXPECT_EQ(disguised, reinterpret_cast<CroppedImage*>(image));
    EXPECT_EQ(image->data[0], 5) << "the refused image is intact";
    EXPECT_EQ(VELA_FreeImage(&image), VELA_OK);
}

TEST_F(OutputImages, CropOwnImageReleasedFirstThenTheCrop) {
    cv::Mat transform = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 6);
    CroppedImage* crop = smallCrop(transform);
    ASSERT_NE(crop, nullptr);
    // Two references: the test's `transform` and the matrix held by the crop, which points at the
    // same data (checked on the next lines).
    EXPECT_EQ(transform.u->refcount, 2) << "the crop's matrix shares the transform";
    const auto* held = static_cast<const cv::Mat*>(crop->matrix);
    EXPECT_EQ(held->data, transform.data);
    EXPECT_EQ(crop->image->data[0], 9);
    EXPECT_TRUE(isHeldCroppedImage(crop));

    OutputImage* own = crop->image;
    EXPECT_EQ(VELA_FreeImage(&own), VELA_OK);
    EXPECT_EQ(crop->image, nullptr) << "the crop forgets its released image";
    // Once its image is gone the crop no longer counts as a whole held crop, yet its own release
    // at the next step still succeeds.
    EXPECT_FALSE(isHeldCroppedImage(crop));

    // A new image may land at the freed address; the crop's release must not free it.
    OutputImage* newcomer = smallImage(42);
    // Because the crop's image pointer was nulled, this release does not free whatever now sits at
    // the old address, so the newcomer survives.
    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    EXPECT_EQ(crop, nullptr);
    EXPECT_EQ(transform.u->refcount, 1) << "the crop's matrix reference was dropped";
    EXPECT_EQ(heldImageCount(), 1u);
    EXPECT_EQ(newcomer->data[0], 42);
    EXPECT_EQ(VELA_FreeImage(&newcomer), VELA_OK);
}

TEST_F(OutputImages, CropReleaseFreesItsImageToo) {
    CroppedImage* crop = smallCrop(cv::Mat::eye(2, 3, CV_64F));
    OutputImage* image = crop->image;
    CroppedImage* stale = crop;
    // A crop counts as two held entries: the crop itself and its own output image.
    EXPECT_EQ(heldImageCount(), 2u);
    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    EXPECT_EQ(heldImageCount(), 0u);
    // The crop's release also freed its image, so the copy taken before it is now stale and
    // refused.
    EXPECT_EQ(VELA_FreeImage(&image), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeCroppedImage(&stale), VELA_NOT_OWNED);
}

TEST_F(OutputImages, FlushFreesEverythingAndASecondFlushDoesNothing) {
    std::atomic<int> destroyed{0};
    cv::Mat transform = cv::Mat::eye(2, 3, CV_64F);
    OutputImage* images[] = {smallImage(), smallImage()};
    CroppedImage* crops[] = {smallCrop(transform), smallCrop(transform)};
    OutputImage* detached = crops[1]->image;
    ASSERT_EQ(VELA_FreeImage(&detached), VELA_OK);
    EXPECT_EQ(registerRecognitionObject(std::make_shared<CountedObject>(destroyed)), 0);
    EXPECT_EQ(registerRecognitionObject(std::make_shared<CountedObject>(destroyed)), 1);
    EXPECT_EQ(heldImageCount(), 5u);  // two images, two crops, one crop image

    // Five held entries, two registered objects and two crop references to `transform` are all
    // dropped by one call.
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(heldImageCount(), 0u);
    EXPECT_EQ(recognitionObjectCount(), 0u);
    EXPECT_EQ(destroyed, 2);
    // Back to the test's own reference: both crops' matrices were released, including the crop
    // whose image was freed earlier.
    EXPECT_EQ(transform.u->refcount, 1);
    EXPECT_EQ(findRecognitionObject(0), nullptr);
    for (OutputImage* image : images) EXPECT_EQ(VELA_FreeImage(&image), VELA_NOT_OWNED);
    for (CroppedImage* crop : crops) EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_NOT_OWNED);

    // With nothing held, a second flush succeeds and destroys nothing more; ids are then handed
    // out from 0 again.
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(registerRecognitionObject(std::make_shared<CountedObject>(destroyed)), 0) << "ids start again";
    // The new object counts into `destroyed`, which ends with this test: free it here.
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
}

TEST_F(OutputImages, ObjectInUseOutlivesAFlush) {
    std::atomic<int> destroyed{0};
    const int id = registerRecognitionObject(std::make_shared<CountedObject>(destroyed));
    // The shared pointer returned here is a second owner, so the flush only drops the registry's
    // reference.
    std::shared_ptr<RecognitionObject> inUse = findRecognitionObject(id);
    ASSERT_NE(inUse, nullptr);
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(destroyed, 0);
    inUse.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(OutputImages, ArrayReleasesWriteNullBack) {
    int32_t* rectangles = new int32_t[8]();
    // The release writes null back; a second call with the null pointer returns OK, unlike the
    // image releases, which refuse null with -33.
    EXPECT_EQ(VELA_SvDestroyRectangles(&rectangles), VELA_OK);
    EXPECT_EQ(rectangles, nullptr);
    EXPECT_EQ(VELA_SvDestroyRectangles(&rectangles), VELA_OK) << "null array: nothing to free";

    int32_t* labels = new int32_t[3]();
    float* scores = new float[3]();
    EXPECT_EQ(VELA_SvDestroyVectors(&labels, &scores), VELA_OK);
    EXPECT_EQ(labels, nullptr);
    EXPECT_EQ(scores, nullptr);
    EXPECT_EQ(VELA_SvDestroyVectors(&labels, &scores), VELA_OK);
}

TEST_F(OutputImages, ConcurrentCallersKeepTheRegistriesWhole) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            const cv::Mat transform = cv::Mat::eye(2, 3, CV_64F);
            for (int i = 0; i < 300; ++i) {
                OutputImage* image = smallImage(uchar(t));
                CroppedImage* crop = smallCrop(transform);
                OutputImage* cropImage = crop->image;
                // On odd rounds the crop's image is released first, mixing the detached-image path
                // with the plain crop release.
                if (i % 2 && VELA_FreeImage(&cropImage) != VELA_OK) ++failures;
                // Another thread's value here would mean the registries mixed up or reused a live
                // image.
                if (image->data[0] != t) ++failures;
                if (VELA_FreeImage(&image) != VELA_OK || VELA_FreeCroppedImage(&crop) != VELA_OK) ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(heldImageCount(), 0u);
}

}  // namespace
}  // namespace vela

// Histogram-of-oriented-gradients features for the linear classifiers of the eye, pose, glasses
// and mouth checks. The classifiers were trained on exactly these numbers: the classic
// Dalal-Triggs HOG (unsigned orientation, trilinear vote splitting, Gaussian block window,
// L2-Hys block normalisation) on raw 8-bit intensities, without gamma correction.
#pragma once
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace vela {

// A cv::HOGDescriptor with the library's own gradient and dense extraction. It keeps the base
// class's parameters and virtual interface; only computeGradient is overridden.
class HOGDescriptorEx : public cv::HOGDescriptor {
public:
    // Sets derivAperture 1, L2-Hys normalisation, no gamma correction, 64 levels, unsigned
    // gradients, no SVM detector. winSigma <= 0 means (blockSize.width + blockSize.height) / 8.
    HOGDescriptorEx(cv::Size winSize, cv::Size blockSize, cv::Size blockStride, cv::Size cellSize, int nbins,
                    double winSigma = -1, double L2HysThreshold = 0.2);
    ~HOGDescriptorEx() override;

    // requires: img non-empty, CV_8UC1 or CV_8UC3 ("img.type() == CV_8U || img.type() == CV_8UC3");
    //   paddings non-negative; img.cols + paddingTL.width + paddingBR.width a multiple of 4
    //   ("width %4 == 0").
    // ensures: grad (CV_32FC2) and angleOfs (CV_8UC2) of the padded size hold, per pixel, the
    //   magnitude split between the two nearest orientation bins and those two bin indices.
    //   Central differences over the pixel's neighbours; where img is a view into a larger
    //   matrix the neighbours outside the view come from the parent, and beyond the parent's
    //   edge the image is mirrored without repeating the edge pixel (the same rule extends the
    //   image into any padding). For colour the channel with the largest squared magnitude
    //   wins, the higher channel on a tie.
    void computeGradient(cv::InputArray img, cv::InputOutputArray grad, cv::InputOutputArray angleOfs,
                         cv::Size paddingTL = cv::Size(), cv::Size paddingBR = cv::Size()) const override;

    // Dense extraction over the whole image (hides the base class's compute; that one stays
    // reachable through a base reference).
    // requires: img 8-bit with 1 or 3 channels, padded width a multiple of 4 (see above);
    //   winStride (0, 0) or positive in both directions.
    // ensures: descriptors = the features of every window position, row by row, each window
    //   getDescriptorSize() floats (blocks column by column, cells column by column inside a
    //   block, nbins bins per cell). A zero winStride means cellSize; negative padding counts
    //   as 0 and padding is rounded up to the block cache stride. An image smaller than the
    //   window in either direction gives no windows (descriptors empty).
    // Threads: reads only the descriptor; concurrent calls are safe.
    void compute(cv::InputArray img, std::vector<float>& descriptors, cv::Size winStride = cv::Size(),
                 cv::Size padding = cv::Size()) const;
};

// The process-wide descriptor of the glasses check: window 64 x 32, 16 x 16 blocks, 8 x 8
// stride and cells, 8 bins (672 values per window). Built once when the library loads, read-only.
const HOGDescriptorEx& glassesHogDescriptor();

}  // namespace vela

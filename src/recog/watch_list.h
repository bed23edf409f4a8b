// Watch lists: galleries of labelled templates inside recognition objects, filled from
// serialised templates and searched for the faces of a picture.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "recog/face_template.h"
#include "recog/lbp_recog.h"

namespace vela {

// A face rectangle of the interface, (left, top, right, bottom), as (x, y, width, height) =
// (left, top, ||right| - |left||, ||bottom| - |top||) clipped to an image of the given size
// (computed in 64 bits; (0, 0, 0, 0) when nothing is left).
cv::Rect rectangleFromQuad(const int32_t* quad, cv::Size imageSize);

// requires: count >= 0; sizes[0 .. count) readable and data holding their sum.
// ensures: 0 and one LBP template per size, template i read from the sizes[i] bytes after
// templates 0 .. i-1; -1 (templates empty) when a size is negative, a template does not fit in
// its size, cannot be read, or is not an LBP template of 128 values.
int readTemplates(const unsigned char* data, const int32_t* sizes, int count, std::vector<FaceTemplatePtr>& templates);

// Appends the templates' vectors with their labels to the gallery.
void addToGallery(LBPRecog& recog, const std::vector<FaceTemplatePtr>& templates, const int32_t* labels);

// For each rectangle (already clipped), the best gallery label and its similarity: -1 and -1
// for an empty rectangle, an image that is not 8-bit grey or colour, or no face in the rectangle.
void predictRectangles(const LBPRecog& recog, const cv::Mat& image, const std::vector<cv::Rect>& rectangles,
                       std::vector<int32_t>& labels, std::vector<float>& scores);

}  // namespace vela

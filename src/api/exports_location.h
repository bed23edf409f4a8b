// The face-location exports. They answer only once the face verifier is trained and embedded
// (models/face_verifier.xml); until then any image with a cascade candidate gives -1, so they
// are declared here, for the library's own tests, and not yet in the public header.
#pragma once
#include "vela/vela.h"

extern "C" {

/* Finds every face of 50 x 50 pixels and more that the face verifier accepts, in an encoded
 * file or raw pixels. On success (0) *count is the number of faces and *rectangles an array of
 * 4 * count int32: left, top, right, bottom per face (right and bottom exclusive), in no
 * particular order; release it with VELA_SvDestroyRectangles. No face, or an empty or
 * undecodable image: *count = 0, *rectangles = NULL, status 0. Null arguments or a failure
 * inside: -1. May run on several threads at once (the cascade runs take turns). */
VELA_API int32_t VELA_LocateFaces(const ImageBuffer* image, int32_t** rectangles, int32_t* count);

/* The same for a cv::Mat used as it is: 8-bit grey or 8-bit three-channel (blue-green-red)
 * images are searched; any other type finds no face (status 0, *count = 0). */
VELA_API int32_t VELA_LocateFacesEx(const VelaMat* image, int32_t** rectangles, int32_t* count);

}  // extern "C"

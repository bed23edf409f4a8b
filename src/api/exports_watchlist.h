// The watch-list searches. Their crops need the eyes located inside each face rectangle, which
// the library cannot do yet: any rectangle left after clipping, on an 8-bit grey or colour
// image, fails the call (-1). They are declared here, for the library's own tests, and not yet
// in the public header (their tests on photographs skip with "needs eye location" until then).
#pragma once
#include "vela/vela.h"

extern "C" {

/* For each of count face rectangles (left, top, right, bottom; clipped to the image), the label
 * of the most similar gallery entry and that similarity (1 identical). A rectangle with nothing
 * left after clipping, an image that is not 8-bit grey or colour, or no face in the rectangle:
 * label -1, score -1; an empty gallery: -1 and -1 for every rectangle.
 * On success (0) *labels and *scores are arrays of count elements (also for count 0); release
 * them with VELA_SvDestroyVectors. -1 (nothing handed out) for an unknown id, a negative count or
 * a NULL pointer. */
VELA_API int32_t VELA_SvPredict(int32_t id, const VelaMat* image, const int32_t* rectangles, int32_t count,
                                int32_t** labels, float** scores);

/* Finds the faces as VELA_LocateFacesEx does, then searches as VELA_SvPredict. On success (0)
 * *count faces, *rectangles their quadruples (NULL when there are none; release with
 * VELA_SvDestroyRectangles) and *labels, *scores as VELA_SvPredict. -1 (nothing handed out) for
 * an unknown id or a NULL pointer. */
VELA_API int32_t VELA_SvDetect(int32_t id, const VelaMat* image, int32_t** rectangles, int32_t* count,
                               int32_t** labels, float** scores);

}  // extern "C"

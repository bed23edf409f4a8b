// The template extraction exports. They need the eyes located in the photograph, which the
// library cannot do yet: until then a photograph with a face gives -1. They are declared here,
// for the library's own tests, and not yet in the public header; the tests that need located
// eyes (tests/recog/recognition_photos_test.cpp) skip with "needs eye location" until then.
#pragma once
#include "vela/vela.h"

extern "C" {

/* Extracts the face template of the face found in the image file (JPEG Exif orientation
 * applied) and writes its serialised form (521 bytes) into buffer->data, whose capacity is
 * *buffer->size; *buffer->size becomes the template's size. *face receives the normalised
 * 128 x 128 face (3-channel BGR) as a new OutputImage; release it with VELA_FreeImage.
 * Returns 0; -3 when the capacity is too small (*buffer->size = the needed size, nothing
 * written); -1 for an unreadable image, no face, or a NULL argument (nothing written). */
VELA_API int32_t VELA_ExtractTemplate(const char* path, TemplateBuffer* buffer, OutputImage** face);
/* The same for an image in memory. */
VELA_API int32_t VELA_ExtractTemplateEx(const ImageBuffer* image, TemplateBuffer* buffer, OutputImage** face);
/* The same for a matrix (8-bit grey or BGR), without the face image. */
VELA_API int32_t VELA_ExtractTemplateMat(const VelaMat* image, TemplateBuffer* buffer);

/* Runs the whole extraction and reports the size a template buffer needs: buffer->data = NULL,
 * *buffer->size = 521. Returns 0; -1 as the extraction. */
VELA_API int32_t VELA_GetSerializationBuffsize(const char* path, TemplateBuffer* buffer);
VELA_API int32_t VELA_GetSerializationBuffsizeEx(const ImageBuffer* image, TemplateBuffer* buffer);
VELA_API int32_t VELA_GetSerializationBuffsizeMat(const VelaMat* image, TemplateBuffer* buffer);

}  // extern "C"

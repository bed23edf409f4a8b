#include "api/analysis_record.h"

#include "api/boundary.h"
#include "api/output_images.h"
#include "crop/face_crop.h"
#include "quality/analysis.h"

namespace vela {

int32_t runImageAnalysis(ImageSource& source, ImageAnalysisResult& result, int options, AnalysisDetails* details) {
    AnalysisContext context;
    context.m_keepBackgroundMask = details != nullptr;
    FacePointHints hints;
    if (!readGivenEyes(result, options, hints)) {
        refuse("given eyes beyond +-2^24 pixels");
        return VELA_ERROR;
    }
    switch (analyse(source, context, &hints)) {
        case ANALYSE_DONE:
            if (details) {
                AnalysisDetails found{};
                const AnalysisResults& r = context.m_results;
                found.faceX = r.m_faceRect.x, found.faceY = r.m_faceRect.y;
                found.faceWidth = r.m_faceRect.width, found.faceHeight = r.m_faceRect.height;
                found.midFaceX = r.m_midFacePoint.x, found.midFaceY = r.m_midFacePoint.y;
                if (!context.m_backgroundMask.empty()) {
                    found.backgroundMask = makeOutputImage(context.m_backgroundMask);
                    if (!found.backgroundMask) return VELA_ERROR;
                }
                *details = found;
            }
            writeResult(context, result);
            return VELA_OK;
        case ANALYSE_NO_FACE:
            return VELA_NO_FACE;
        case ANALYSE_EYES_TOO_CLOSE:
            refuse("given eyes less than 8 pixels apart");
            return VELA_ERROR;
        default:
            refuse(source.path().empty() ? "empty or undecodable image"
                                         : "unreadable, undecodable or empty image file");
            return VELA_ERROR;
    }
}

}  // namespace vela

/* Analyses one photograph and prints the result record field by field with what each means.
 *
 *   vela_analyse PHOTO                          find the face and its features
 *   vela_analyse PHOTO EYE_A_X EYE_A_Y EYE_B_X EYE_B_Y   use these eye centres (pixels)
 *
 * Exit status: 0 when the analysis succeeded, 1 otherwise. Uses only the public header. */
#include <stdio.h>
#include <stdlib.h>

#include <vela/vela.h>

/* Prints one record field as an aligned row: the name padded to 19 columns, its integer value,
   then what a 1 means, so that all findings line up as one table. */
static void flag(const char* name, int value, const char* meaning) {
    printf("  %-19s %d   %s\n", name, value, meaning);
}

int main(int argc, char** argv) {
    /* Only two argument counts are accepted: the photo alone, or the photo with all four eye
       coordinates. Any other count prints the usage and ends with status 1. */
    if (argc != 2 && argc != 6) {
        fprintf(stderr, "usage: %s PHOTO [EYE_A_X EYE_A_Y EYE_B_X EYE_B_Y]\n", argv[0]);
        return 1;
    }
    /* The record starts zeroed, so that when no eyes are given, the eye fields hold 0 rather than
       stack contents. */
    ImageAnalysisResult r = {0};
    int options = 1; /* any value but 0: the record's eyes are not read */
    /* With four coordinates, the record carries the caller's eyes and options drops to 0, the
       value under which the library reads them. atoi turns a non-numeric argument into 0 without
       complaint. */
    if (argc == 6) {
        r.eyeAX = atoi(argv[2]);
        r.eyeAY = atoi(argv[3]);
        r.eyeBX = atoi(argv[4]);
        r.eyeBY = atoi(argv[5]);
        options = 0;
    }
    /* The status decides everything after this call. VELA_NO_FACE and every other status but
       VELA_OK end the run with exit status 1 before any field is printed. */
    const int32_t status = VELA_RunImageAnalysis(argv[1], &r, options);
    printf("%s: status %d", argv[1], status);
    if (status == VELA_NO_FACE) printf(" (no face found)\n");
    else if (status != VELA_OK) printf(" (failed: unreadable or empty image, given eyes closer than 8 pixels, or an internal error)\n");
    if (status != VELA_OK) return 1;
    /* Only a successful analysis gets here. The status line begun above is finished on the same
       line before the findings table. */
    printf(" (analysed)\n\nFindings (1 = yes):\n");
    flag("backgroundBad", r.backgroundBad, "background not plain (colour spread or texture)");
    flag("exposureRangeBad", r.exposureRangeBad, "face lacks tonal range, or highlights are clipped");
    flag("detailClassA", r.detailClassA, "face lacks fine detail (blur, smoothing, too little resolution)");
    flag("skinColourOk", r.skinColourOk, "skin colour looks natural");
    flag("poseFrontal", r.poseFrontal, "head frontal: no turn, tilt or eye-line roll beyond 5 degrees");
    flag("poseYawA", r.poseYawA, "head turned, nose towards the image's left");
    flag("poseYawB", r.poseYawB, "head turned, nose towards the image's right");
    flag("posePitchA", r.posePitchA, "chin raised");
    flag("posePitchB", r.posePitchB, "chin lowered");
    flag("glasses", r.glasses, "wears glasses");
    flag("glassesHeavy", r.glassesHeavy, "heavy frames or tinted lenses");
    flag("featureNotFound", r.featureNotFound, "eyes or mouth not found reliably");
    flag("eyeStateA0", r.eyeStateA0, "both eyes closed");
    flag("eyeStateA2", r.eyeStateA2, "one eye closed, or both half closed");
    flag("eyeSideTrained", r.eyeSideTrained, "gaze turned to the image's left");
    flag("eyeSideMirrored", r.eyeSideMirrored, "gaze turned to the image's right");
    flag("eyeStateB0", r.eyeStateB0, "eyes not visible");
    flag("eyeStateB2", r.eyeStateB2, "eyes too dark to see the iris");
    flag("redPupil", r.redPupil, "red pupils");
    flag("mouthPatchFlagged", r.mouthPatchFlagged, "mouth open");
    flag("mouthStateNotFirst", r.mouthStateNotFirst, "mouth not neutral");
    flag("mouthStateSecond", r.mouthStateSecond, "smiling");
    printf("\nMeasures:\n");
    printf("  %-19s %.4f   share of the standard 3:4 portrait crop outside the photograph\n",
           "cropOutsideRatio", r.cropOutsideRatio);
    printf("  %-19s %.4f   face texture score, 0..1\n", "textureScore", r.textureScore);
    printf("  %-19s %.3f, %.3f   value * gain + offset spreads the face's colours over 0..255\n",
           "contrastGain/Offset", r.contrastGain, r.contrastOffset);
    printf("  %-19s %d\n", "faceCount", r.faceCount);
    /* Points come last. When eyes were given on the command line, eyeA and eyeB repeat those
       values. */
    printf("\nPoints (image pixels; all 0 when the eyes are unknown):\n");
    printf("  %-19s (%d, %d)   eye on the image's right (as given, when given)\n", "eyeA", r.eyeAX, r.eyeAY);
    printf("  %-19s (%d, %d)   eye on the image's left\n", "eyeB", r.eyeBX, r.eyeBY);
    printf("  %-19s (%d, %d)\n", "mouth", r.mouthX, r.mouthY);
    return 0;
}

/* A program built only from what `cmake --install` puts in place: the header and the library. */
#include <stdio.h>

#include <vela/vela.h>

int main(void) {
    OutputImage* none = NULL;
    if (VELA_FreeImage(&none) != VELA_NOT_OWNED) {
        fprintf(stderr, "VELA_FreeImage(NULL) should be refused\n");
        return 1;
    }
    if (VELA_FlushMemory() != VELA_OK) return 1;
    printf("installed vela: ok (ImageAnalysisResult is %u bytes)\n", (unsigned)sizeof(ImageAnalysisResult));
    return 0;
}

/* A plain C caller: proves the public header compiles as C and the library links. */
#include <stdio.h>

#include "vela/vela.h"

int main(void) {
    OutputImage* none = NULL;
    int status = VELA_FreeImage(&none);
    if (status != VELA_NOT_OWNED) {
        fprintf(stderr, "VELA_FreeImage(NULL) gave %d, expected %d\n", status, VELA_NOT_OWNED);
        return 1;
    }
    if (VELA_FlushMemory() != VELA_OK) return 1;
    printf("vela C interface: ok (ImageAnalysisResult is %u bytes)\n", (unsigned)sizeof(ImageAnalysisResult));
    return 0;
}

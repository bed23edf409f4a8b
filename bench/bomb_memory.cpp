// Peak memory of refusing a decompression bomb: reads an image file into memory and hands it to
// every ImageBuffer export as an encoded buffer, then to the path exports, and prints each
// status and the process's peak resident memory. bench/bomb_memory.sh makes the bomb and runs
// this program and the vela tool under /usr/bin/time.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "vela/vela.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ImageBuffer buffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
    ImageAnalysisResult record{};
    int32_t* faces = nullptr;
    int32_t count = 0, steps[2];
    PanelFrame frame;
    CroppedImage* crop = nullptr;
    unsigned char templateBytes[521];
    int32_t templateSize = 521;
    TemplateBuffer templateBuffer{templateBytes, &templateSize};
    OutputImage* face = nullptr;
    const struct {
        const char* name;
        int32_t status;
    } calls[] = {
        {"VELA_RunImageAnalysisEx", VELA_RunImageAnalysisEx(&buffer, &record, 1)},
        {"VELA_LocateFaces", VELA_LocateFaces(&buffer, &faces, &count)},
        {"VELA_EvalWhiteBalanceCompensation", VELA_EvalWhiteBalanceCompensation(&buffer, steps)},
        {"VELA_FindPanelFrame", VELA_FindPanelFrame(&buffer, &frame)},
        {"VELA_CropPicture", VELA_CropPicture(&buffer, record, &crop)},
        {"VELA_ExtractTemplateEx", VELA_ExtractTemplateEx(&buffer, &templateBuffer, &face)},
        {"VELA_RunImageAnalysis", VELA_RunImageAnalysis(argv[1], &record, 1)},
        {"VELA_ExtractTemplate", VELA_ExtractTemplate(argv[1], &templateBuffer, &face)},
    };
    for (const auto& call : calls) std::printf("%-36s %d\n", call.name, call.status);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    VELA_FlushMemory();
    return 0;
}

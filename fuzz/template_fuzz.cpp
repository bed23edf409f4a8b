// Serialised template bytes through the comparison and the watch list: the input is split
// into two templates (halves, each in a buffer of exactly its size so that a read past it is
// caught), compared with each other and with themselves, and added to a watch list in several
// cuts. Every call answers 0 or -1, writes its score only on success, and leaks nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "vela/vela.h"

namespace {

int32_t compare(std::vector<unsigned char>& a, std::vector<unsigned char>& b, float& score) {
    int32_t sizeA = int32_t(a.size()), sizeB = int32_t(b.size());
    const TemplateBuffer bufferA{a.data(), &sizeA}, bufferB{b.data(), &sizeB};
    score = -7.f;
    const int32_t status = VELA_CompareFaces(bufferA, bufferB, &score);
    VELA_FUZZ_CHECK(status == 0 || status == -1);
    // The score of arbitrary values is any float (the formula assumes unit vectors); on
    // failure it is not written.
    if (status != 0) VELA_FUZZ_CHECK(score == -7.f);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const size_t half = size / 2;
    std::vector<unsigned char> a(data, data + half), b(data + half, data + size);
    float score = 0.f;
    compare(a, b, score);
    compare(a, a, score);

    int32_t id = -1;
    VELA_FUZZ_CHECK(VELA_CreateRecognitionObject(&id) == 0 && id >= 0);
    std::vector<unsigned char> all(data, data + size);
    const int32_t halves[2] = {int32_t(half), int32_t(size - half)};
    const int32_t labels[4] = {1, 2, 3, 4};
    int32_t status = VELA_SvAddTemplates(id, all.data(), halves, labels, 2);
    VELA_FUZZ_CHECK(status == 0 || status == -1);
    const int32_t whole[1] = {int32_t(size)};
    status = VELA_SvAddTemplates(id, all.data(), whole, labels, 1);
    VELA_FUZZ_CHECK(status == 0 || status == -1);
    // Cut into 521-byte templates, the size this library writes.
    std::vector<int32_t> standard(size / 521, 521);
    if (!standard.empty()) {
        status = VELA_SvAddTemplates(id, all.data(), standard.data(), labels, int32_t(std::min<size_t>(standard.size(), 4)));
        VELA_FUZZ_CHECK(status == 0 || status == -1);
    }
    VELA_FUZZ_CHECK(VELA_SvAddTemplates(id + 1, all.data(), halves, labels, 2) == -1);  // unknown id
    VELA_FUZZ_CHECK(VELA_FlushMemory() == 0);
    return 0;
}

// The analysis record, byte for byte, on a fixed list of shared photographs: a guard for changes
// that move code without meaning to change what it computes. tests/api/golden_records.txt holds
// one line per photograph: its path under the shared data folder, the caller's eyes ("-" to
// search for the face, else "X1,Y1,X2,Y2" for eye A then eye B), the status and the 72 record
// bytes in hex (the record starts zeroed apart from given eyes; failures leave it as it was).
//
// After a change that is meant to alter the record, rewrite the file with
//   VELA_WRITE_GOLDEN=tests/api/golden_records.txt build/tests/vela_tests --gtest_filter='GoldenRecord.*'
// and say in the commit why the records moved.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "vela/vela.h"

namespace {

struct GoldenLine {
    std::string path;
    std::string eyes;  // "-" or "X1,Y1,X2,Y2"
    int32_t status = 0;
    std::string hex;
};

std::string goldenFile() { return std::string(VELA_SOURCE_DIR) + "/tests/api/golden_records.txt"; }

std::vector<GoldenLine> readGolden(const std::string& file) {
    std::vector<GoldenLine> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        GoldenLine line;
        fields >> line.path >> line.eyes >> line.status >> line.hex;
        lines.push_back(line);
    }
    return lines;
}

std::string toHex(const ImageAnalysisResult& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < sizeof record; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

// Analyses one photograph as the line asks; returns the status and fills the record.
int32_t analyseLine(const std::string& dataDir, const GoldenLine& line, ImageAnalysisResult& record) {
    std::memset(&record, 0, sizeof record);
    int options = 1;
    if (line.eyes != "-") {
        options = 0;
        std::sscanf(line.eyes.c_str(), "%d,%d,%d,%d", &record.eyeAX, &record.eyeAY, &record.eyeBX, &record.eyeBY);
    }
    return VELA_RunImageAnalysis((dataDir + "/" + line.path).c_str(), &record, options);
}

TEST(GoldenRecord, SharedPhotographsGiveTheCommittedRecords) {
    VELA_REQUIRE_SHARED_DATA(dataDir);
    const std::vector<GoldenLine> golden = readGolden(goldenFile());
    ASSERT_GE(golden.size(), 30u) << "cannot read " << goldenFile();

    const char* rewrite = std::getenv("VELA_WRITE_GOLDEN");
    std::ostringstream written;
    int checked = 0;
    for (const GoldenLine& line : golden) {
        std::ifstream probe(dataDir + "/" + line.path);
        if (!probe) {
            ADD_FAILURE() << line.path << ": missing from the shared data folder";
            continue;
        }
        ImageAnalysisResult record;
        const int32_t status = analyseLine(dataDir, line, record);
        const std::string hex = toHex(record);
        written << line.path << ' ' << line.eyes << ' ' << status << ' ' << hex << '\n';
        if (rewrite) continue;
        EXPECT_EQ(status, line.status) << line.path;
        EXPECT_EQ(hex, line.hex) << line.path << " (eyes " << line.eyes << ")";
        ++checked;
    }
    if (rewrite) {
        std::ifstream in(goldenFile());
        std::string header, text;
        while (std::getline(in, text) && (text.empty() || text[0] == '#')) header += text + '\n';
        std::ofstream(rewrite) << header << written.str();
        GTEST_SKIP() << "wrote " << golden.size() << " records to " << rewrite;
    }
    EXPECT_EQ(checked, int(golden.size()));
}

}  // namespace

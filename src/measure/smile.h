// How much the face smiles: a logistic model on the gradients of the mouth cut in the eye frame
// (mouthCutHog) and, when it reads them, the mouth's shape from the landmarks (mouthShape).
#pragma once
#include <vector>

namespace vela {

// Whether the embedded smile model is there.
bool hasSmileModel();

// requires: hasSmileModel(); features from mouthCutHog followed by the mouthShape values
// when the model reads them (smileModelReadsShape()). ensures: the model's probability that the
// face smiles, 0 .. 1.
float smileScore(const std::vector<float>& features);

// Whether the model also reads mouthShape (and so needs the landmarks).
bool smileModelReadsShape();

}  // namespace vela

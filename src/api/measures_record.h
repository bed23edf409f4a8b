// The measured layer's public records: FaceMeasures to and from VelaMeasures, Verdict to
// VelaVerdict, each honouring the size the caller set in the record's first field.
#pragma once
#include "measure/measures.h"
#include "measure/requirements.h"
#include "vela/vela.h"

namespace vela {

// ensures: false (nothing written) when out.size is below VELA_MEASURES_MIN_SIZE; otherwise
// every field that lies entirely inside out.size is written (size itself kept), and the
// available bits name only groups whose fields all fit. Without a record (no face) the
// record field is left as it was.
bool writeMeasures(const FaceMeasures& measures, VelaMeasures& out);

// ensures: false when in.size is below VELA_MEASURES_MIN_SIZE; otherwise the measures read
// from the first in.size bytes; groups that do not fit count as not available.
bool readMeasures(const VelaMeasures& in, FaceMeasures& measures);

// ensures: false (nothing written) when out.size is below VELA_VERDICT_MIN_SIZE; otherwise the
// header and as many requirements as out.size holds (count says how many); texts are cut at
// a UTF-8 character boundary to fit their fields, always NUL-terminated.
bool writeVerdict(const Verdict& verdict, VelaVerdict& out);

// ensures: writes text, cut at a UTF-8 character boundary to at most capacity - 1 bytes, and a
// NUL into target. requires: capacity >= 1.
void copyTextField(const std::string& text, char* target, size_t capacity);

}  // namespace vela

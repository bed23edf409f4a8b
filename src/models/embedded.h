// Model texts and assets compiled into the library at build time.
#pragma once
#include <cstddef>
#include <string>

namespace vela {

struct EmbeddedModel {
    const char* name;            // file stem, e.g. "haarcascade_frontalface_alt"
    const unsigned char* data;   // the bytes; not to be relied on as zero-terminated
    size_t size;                 // length in bytes
};

// All embedded entries (generated).
const EmbeddedModel* embeddedModels(size_t* count);

// requires: nothing. ensures: the entry named `name`, or an error "model text <name>"
// (cv::Exception, -215) when the build embedded no such text.
const EmbeddedModel& embeddedModel(const std::string& name);

// ensures: true when an entry of that name exists.
bool hasEmbeddedModel(const std::string& name);

}  // namespace vela

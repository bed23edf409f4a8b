#include "core/jpeg_check.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace vela {

namespace {

// libjpeg's error manager, extended with the jump out of a fatal error and the first message.
struct CapturingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf fatal;
    char message[JMSG_LENGTH_MAX];
    bool warned;
};

void onFatal(j_common_ptr info) {
    CapturingErrors* errors = reinterpret_cast<CapturingErrors*>(info->err);
    if (!errors->warned) (*info->err->format_message)(info, errors->message);
    errors->warned = true;
    std::longjmp(errors->fatal, 1);
}

// Warnings (level -1) are recorded, trace messages ignored; nothing is printed.
void onMessage(j_common_ptr info, int level) {
    CapturingErrors* errors = reinterpret_cast<CapturingErrors*>(info->err);
    if (level >= 0 || errors->warned) return;
    (*info->err->format_message)(info, errors->message);
    errors->warned = true;
}

}  // namespace

std::string jpegDataProblem(const unsigned char* bytes, size_t size) {
    jpeg_decompress_struct info;
    CapturingErrors errors;
    errors.warned = false;
    errors.message[0] = '\0';
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onFatal;
    errors.manager.emit_message = onMessage;
    jpeg_create_decompress(&info);
    // Rows of the eighth-size image are read into one buffer, sized once the header is known.
    static thread_local std::vector<JSAMPLE> row;
    bool whole = false;
    if (setjmp(errors.fatal) == 0) {
        jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = 8;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        info.buffered_image = FALSE;
        jpeg_start_decompress(&info);
        row.resize(size_t(info.output_width) * size_t(info.output_components));
        JSAMPROW rows[1] = {row.data()};
        while (!errors.warned && info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
        if (!errors.warned) jpeg_finish_decompress(&info);
        whole = !errors.warned;
    }
    jpeg_destroy_decompress(&info);
    if (whole) return std::string();
    return std::string("damaged JPEG: ") + (errors.message[0] ? errors.message : "the decoder stopped");
}

}  // namespace vela

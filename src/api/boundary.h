// The calling frame every export runs through: it runs the operation, maps any exception to -1
// so that nothing but a status code crosses the C boundary, and keeps the calling thread's last
// error message for VELA_GetLastError.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "vela/vela.h"

namespace vela {

// The calling thread's last error message ("" when the thread's last export call did not
// return -1). setLastError never throws; a message that cannot be stored is dropped.
void setLastError(const char* exportName, const char* text);
void clearLastError();
const char* lastError();

// For an operation that returns -1 without raising: the reason, which runExport prefixes with
// the export's name.
void refuse(const char* reason);

// requires: exportName is the export's name (its __func__).
// ensures: the operation's status; -1 when it raises, with "NAME: what()" as the thread's
// message; -1 returned without a raise leaves "NAME: " and the operation's refuse() reason, or
// "NAME: refused ..." naming the usual reasons.
template <class Operation>
int32_t runExport(const char* exportName, Operation&& operation) noexcept {
    clearLastError();
    try {
        const int32_t status = static_cast<int32_t>(operation());
        if (status == VELA_ERROR) {
            const std::string reason =
                *lastError() ? lastError() : "refused: a null or invalid argument, or an unreadable or empty image";
            setLastError(exportName, reason.c_str());
        } else {
            clearLastError();
        }
        return status;
    } catch (const std::exception& e) {
        setLastError(exportName, e.what());
        return VELA_ERROR;
    } catch (...) {
        setLastError(exportName, "unknown error");
        return VELA_ERROR;
    }
}

}  // namespace vela

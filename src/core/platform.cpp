/*
 * Millisecond sleep built on std::this_thread::sleep_for from the standard library.
 */
#include "core/platform.h"

#include <chrono>
#include <thread>

namespace vela {

void sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vela

// The few lines that differ between platforms live here and in platform.cpp.
#pragma once

namespace vela {

// Blocks the calling thread for the given number of milliseconds.
void sleepMilliseconds(int milliseconds);

}  // namespace vela

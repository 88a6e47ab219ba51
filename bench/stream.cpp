/*
 * Sets up board 0 in a fixed order: settings, enumeration, device, camera, then one trial frame.
 * The outcome is kept in a static, so later calls repeat the first answer, a failure included.
 */
#include "stream.h"

#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "sim/zorvsim.h"

namespace zorvbench {

bool startStreaming() {
    static const bool ok = [] {
        ZorvSim_SetTracing(0);  // a long run would otherwise grow the trace
        std::string settings = ZORV_EXAMPLE_SETTINGS;
        CV_InitIniFile(settings.data());
        char* names[4];
        int count = 4;
        if (CV_EnumerateDevice(names, &count) != 1 || count < 1) return false;
        if (CV_OpenDevice(names[0], 0) != 0) return false;
        CV_OpenCamera(0);
        std::vector<unsigned char> frame(kFrameBytes);
        return CV_GrabFrame(frame.data(), kFrameBytes, 0) == 1;
    }();
    return ok;
}

}  // namespace zorvbench

#include "sim_control.h"

#include "os/libraries.h"

namespace zorvcap {

namespace {
template <typename F>
void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(boardLibrarySymbol(name));
}
}  // namespace

SimControl findSimControl() {
    SimControl c;
    bind(c.setLight, "ZorvSim_SetLight");
    bind(c.getLight, "ZorvSim_GetLight");
    bind(c.exposureSeconds, "ZorvSim_ExposureSeconds");
    bind(c.truthJson, "ZorvSim_TruthJson");
    return c;
}

}  // namespace zorvcap

/*
 * Fills a record of simulator functions by looking each up by its exported name; callers test the
 * pointers.
 */
#include "sim_control.h"

#include "os/libraries.h"

namespace zorvcap {

SimControl findSimControl() {
    SimControl c;
    bindBoardSymbol(c.setLight, "ZorvSim_SetLight");
    bindBoardSymbol(c.getLight, "ZorvSim_GetLight");
    bindBoardSymbol(c.exposureSeconds, "ZorvSim_ExposureSeconds");
    bindBoardSymbol(c.truthJson, "ZorvSim_TruthJson");
    return c;
}

}  // namespace zorvcap

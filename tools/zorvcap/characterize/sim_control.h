// The simulated board's light and truth, found at run time in the loaded
// board library (a real board library has none of them: every member is
// then null and the light comes from the options).
#ifndef ZORVCAP_CHARACTERIZE_SIM_CONTROL_H
#define ZORVCAP_CHARACTERIZE_SIM_CONTROL_H

namespace zorvcap {

// The layout of the simulator's light record.
struct SimLight {
    double irradiance_w_per_m2 = 0;
    double wavelength_nm = 0;
    int cap = 0;
};

struct SimControl {
    int (*setLight)(int, const SimLight*) = nullptr;
    int (*getLight)(int, SimLight*) = nullptr;
    double (*exposureSeconds)(int) = nullptr;
    const char* (*truthJson)(int) = nullptr;

    bool light() const { return setLight && getLight; }
};

SimControl findSimControl();

}  // namespace zorvcap

#endif

// The thresholds of the defect classes as a plan gives them: the dark
// signal of a hot pixel in DN, in electrons or as a rate, and the limits of
// dead and stuck pixels. The image functions turn them into DN of the
// frames with the gain and exposure time the dark frames were taken at.
#ifndef ZORVCAP_MODULETEST_THRESHOLDS_H
#define ZORVCAP_MODULETEST_THRESHOLDS_H

namespace zorvcap::moduletest {

struct DefectThresholds {
    // What hotAbove is in: DN of the dark frames, electrons (needs the
    // module's gain), or electrons a second (the gain and the exposure time).
    enum class HotUnit { Dn, Electrons, ElectronsPerSecond };
    double hotAbove = 20;
    HotUnit hotUnit = HotUnit::Dn;
    double deadBelowFraction = 0.5;  // of the local signal above the dark level
    double stuckWithinDn = 2;        // lit minus dark
    double stuckAwayDn = 20;         // from the dark level: nearer, the pixel is dead
    int window = 5;                  // of the channel, odd
};

}  // namespace zorvcap::moduletest

#endif

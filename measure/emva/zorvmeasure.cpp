/*
 * Wraps the C++ characterization in a handle behind plain C functions. Calls that add frames,
 * finish a stack or compute go through one guard, which turns exceptions into -1 and a message
 * kept in the handle. Compute stores its JSON text there as well, and the result getter reads it
 * back. The text pointers obtained from a handle point into its strings, so they must not be used
 * after it is freed.
 */
#include "emva/zorvmeasure.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "emva/characterization.h"

namespace emva = zorv::measure::emva;
using zorv::measure::Cfa;
using zorv::measure::FrameView;

struct ZorvMeasureEmva {
    emva::Characterization characterization;
    std::string json;
    bool computed = false;
    std::string error;
};

namespace {

// Runs f, turning an exception into -1 and its message.
template <typename F>
int guarded(ZorvMeasureEmva* e, F f) {
    // A null handle has nowhere to keep a message; ZorvMeasure_EmvaLastError answers for it with a
    // fixed text.
    if (!e) return -1;
    try {
        f(e->characterization);
        // Success drops the earlier message, so the text describes the latest guarded call.
        e->error.clear();
        return 0;
    } catch (const std::exception& x) {
        e->error = x.what();
    } catch (...) {
        e->error = "unknown error";
    }
    return -1;
}

emva::Options optionsOf(long saturation_index, double dark_sigmas, double bright_sigmas, int defect_limit,
                        int with_plots) {
    emva::Options options;
    options.saturationIndex = saturation_index;
    options.darkDefectSigmas = dark_sigmas;
    options.brightDefectSigmas = bright_sigmas;
    // A negative limit must become 0 before the cast: -1 would wrap to the largest size_t.
    options.defectListLimit = defect_limit > 0 ? static_cast<std::size_t>(defect_limit) : 0;
    options.plots = with_plots != 0;
    return options;
}

// The C caller passes no size, so the buffer must hold width x height samples of the
// characterization. The throw here ends in guarded, as -1.
FrameView view(const emva::Characterization& c, const std::uint16_t* pixels) {
    if (!pixels) throw std::invalid_argument("no frame");
    return {pixels, c.width(), c.height()};
}

}  // namespace

extern "C" {

ZorvMeasureEmva* ZorvMeasure_EmvaCreate(int width, int height, const char* cfa) {
    Cfa parsed = Cfa::Mono;
    if (!emva::cfaFromText(cfa, parsed)) return nullptr;
    try {
        return new ZorvMeasureEmva{emva::Characterization(width, height, parsed), {}, false, {}};
    } catch (...) {
        return nullptr;
    }
}

void ZorvMeasure_EmvaFree(ZorvMeasureEmva* e) { delete e; }

int ZorvMeasure_EmvaAddBrightPair(ZorvMeasureEmva* e, double exposure_ns, double photons, const uint16_t* a,
                                  const uint16_t* b) {
    // Both views are built before addBrightPair is entered, so a null frame fails without reaching
    // the characterization.
    return guarded(e, [&](emva::Characterization& c) { c.addBrightPair(exposure_ns, photons, view(c, a), view(c, b)); });
}

int ZorvMeasure_EmvaAddDarkPair(ZorvMeasureEmva* e, double exposure_ns, const uint16_t* a, const uint16_t* b) {
    return guarded(e, [&](emva::Characterization& c) { c.addDarkPair(exposure_ns, view(c, a), view(c, b)); });
}

int ZorvMeasure_EmvaAddSpatialBright(ZorvMeasureEmva* e, const uint16_t* frame) {
    return guarded(e, [&](emva::Characterization& c) { c.addSpatialBright(view(c, frame)); });
}

int ZorvMeasure_EmvaAddSpatialDark(ZorvMeasureEmva* e, const uint16_t* frame) {
    return guarded(e, [&](emva::Characterization& c) { c.addSpatialDark(view(c, frame)); });
}

int ZorvMeasure_EmvaCompute(ZorvMeasureEmva* e, long saturation_index, double dark_sigmas, double bright_sigmas,
                            int defect_limit, int with_plots) {
    return guarded(e, [&](emva::Characterization& c) {
        // The old text is replaced only once compute and toJson have both returned; if either
        // throws, the previous result stays readable.
        e->json = emva::toJson(c.compute(optionsOf(saturation_index, dark_sigmas, bright_sigmas, defect_limit,
                                                   with_plots)),
                               with_plots != 0);
        e->computed = true;
    });
}

int ZorvMeasure_EmvaFinishSpatial(ZorvMeasureEmva* e, int dark, double dark_sigmas, double bright_sigmas,
                                  int defect_limit, int with_plots) {
    return guarded(e, [&](emva::Characterization& c) {
        // The caller gives no saturation index here, so the field gets -1, the value for the
        // automatic choice.
        const emva::Options options = optionsOf(-1, dark_sigmas, bright_sigmas, defect_limit, with_plots);
        if (dark) {
            c.finishSpatialDark(options);
        } else {
            c.finishSpatialBright(options);
        }
    });
}

const char* ZorvMeasure_EmvaResultJson(const ZorvMeasureEmva* e) {
    return e && e->computed ? e->json.c_str() : nullptr;
}

const char* ZorvMeasure_EmvaLastError(const ZorvMeasureEmva* e) { return e ? e->error.c_str() : "no characterization"; }

double ZorvMeasure_PhotonsPerPixel(double pixel_area_um2, double irradiance_w_per_m2, double exposure_s,
                                   double wavelength_nm) {
    return emva::photonsPerPixel(pixel_area_um2, irradiance_w_per_m2, exposure_s, wavelength_nm);
}

}  // extern "C"

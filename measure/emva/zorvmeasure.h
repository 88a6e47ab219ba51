/* The EMVA 1288 characterization as C functions, for Python (ctypes) and
 * other callers without C++: frames in (16-bit samples, row after row),
 * figures out as JSON text. Functions return 0 on success and -1 on an
 * error, whose message ZorvMeasure_EmvaLastError gives. */
#ifndef ZORV_MEASURE_EMVA_ZORVMEASURE_H
#define ZORV_MEASURE_EMVA_ZORVMEASURE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZORVMEASURE_BUILD)
#define ZORVMEASURE_API __declspec(dllexport)
#else
#define ZORVMEASURE_API __declspec(dllimport)
#endif
#else
#define ZORVMEASURE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZorvMeasureEmva ZorvMeasureEmva;

/* A characterization of width x height frames; cfa is "mono", "RGGB",
 * "GRBG", "GBRG" or "BGGR". Null for a bad size or CFA. */
ZORVMEASURE_API ZorvMeasureEmva* ZorvMeasure_EmvaCreate(int width, int height, const char* cfa);
ZORVMEASURE_API void ZorvMeasure_EmvaFree(ZorvMeasureEmva* emva);

/* The two bright frames of an operating point, and the two dark frames of an exposure. */
ZORVMEASURE_API int ZorvMeasure_EmvaAddBrightPair(ZorvMeasureEmva* emva, double exposure_ns, double photons,
                                                  const uint16_t* a, const uint16_t* b);
ZORVMEASURE_API int ZorvMeasure_EmvaAddDarkPair(ZorvMeasureEmva* emva, double exposure_ns, const uint16_t* a,
                                                const uint16_t* b);
/* One frame of the bright or the dark spatial stack. */
ZORVMEASURE_API int ZorvMeasure_EmvaAddSpatialBright(ZorvMeasureEmva* emva, const uint16_t* frame);
ZORVMEASURE_API int ZorvMeasure_EmvaAddSpatialDark(ZorvMeasureEmva* emva, const uint16_t* frame);

/* Computes every figure. saturation_index: a forced i_sat, or -1 for the
 * first maximum of the net variance; a defect pixel lies beyond dark_sigmas
 * (bright_sigmas) spatial noises of the dark (net bright) average; at most
 * defect_limit are listed; with_plots adds the plots' data to the JSON. */
ZORVMEASURE_API int ZorvMeasure_EmvaCompute(ZorvMeasureEmva* emva, long saturation_index, double dark_sigmas,
                                            double bright_sigmas, int defect_limit, int with_plots);
/* Ends the dark (dark != 0) or the bright spatial stack and computes at once
 * what needs only it, with the defect options of ZorvMeasure_EmvaCompute
 * (give it the same): the dark stack finished before the bright one's
 * frames leaves the least to do after the last frame. A frame added to a
 * finished stack is refused. */
ZORVMEASURE_API int ZorvMeasure_EmvaFinishSpatial(ZorvMeasureEmva* emva, int dark, double dark_sigmas,
                                                  double bright_sigmas, int defect_limit, int with_plots);
/* The last result as JSON text, valid until the next compute or free; null before any. */
ZORVMEASURE_API const char* ZorvMeasure_EmvaResultJson(const ZorvMeasureEmva* emva);
/* The message of the last error, "" if none. */
ZORVMEASURE_API const char* ZorvMeasure_EmvaLastError(const ZorvMeasureEmva* emva);

/* Photons per pixel: pixel area in um^2, irradiance in W/m^2, exposure in s, wavelength in nm. */
ZORVMEASURE_API double ZorvMeasure_PhotonsPerPixel(double pixel_area_um2, double irradiance_w_per_m2,
                                                   double exposure_s, double wavelength_nm);

#ifdef __cplusplus
}
#endif

#endif

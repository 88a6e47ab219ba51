// Single sensor registers and the current readout, on the library object's
// boards. The slave address and mode come from the caller; the I2C rate is
// the one in force at the time of the call.
#include "device/ZorvSdk.h"
#include "frame/library.h"
#include "settings/settings.h"

using zorv::boundClient;
using zorv::library;

extern "C" {

// The register address comes second here but goes to the board behind the
// rate and the mode, as in the main list write.
int CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index) {
    void* client = boundClient(library(), index);
    if (!client || !value) return CV_E_ARGUMENT;
    return Zorv_ReadSingleI2c(client, slave, zorv::sensorSettings.i2cRate, mode, reg, value);
}

int CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index) {
    void* client = boundClient(library(), index);
    if (!client) return CV_E_ARGUMENT;
    return Zorv_WriteSingleI2c(client, slave, zorv::sensorSettings.i2cRate, mode, reg, value);
}

// a, b and c are the board library's to interpret (null included); they are
// handed through untouched.
int CV_GetCurrent(void* a, void* b, void* c, int n, int index) {
    void* client = boundClient(library(), index);
    if (!client) return CV_E_ARGUMENT;
    return Zorv_GetCurrent(client, a, b, c, n);
}

}  // extern "C"

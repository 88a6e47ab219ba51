// Single sensor registers and the current readout. The slave address and
// mode come from the caller; the I2C rate is the record's at the time of the
// call.
#include "ZorvSdk.h"
#include "device/device.h"

namespace zorv::device {

// The register address goes to the board behind the rate and the mode, as
// in the main list write.
int readRegister(void* client, const SENSOR& record, int slave, int reg, int* value, int mode) {
    return Zorv_ReadSingleI2c(client, slave, record.i2cRate, mode, reg, value);
}

int writeRegister(void* client, const SENSOR& record, int slave, int reg, int value, int mode) {
    return Zorv_WriteSingleI2c(client, slave, record.i2cRate, mode, reg, value);
}

// a, b and c are the board library's to interpret (null included); they are
// handed through untouched.
int readCurrent(void* client, void* a, void* b, void* c, int n) {
    return Zorv_GetCurrent(client, a, b, c, n);
}

}  // namespace zorv::device

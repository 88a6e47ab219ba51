// Camera start and stop: every setting and the main register list reach the
// board here, in one fixed sequence.
#include "device/ZorvSdk.h"
#include "device/device.h"

namespace zorv::device {

// Results of the board calls are not examined: a failing step does not stop
// the sequence.
int openCamera(void* client, unsigned int* pins, const settings::Settings& s, const SENSOR& record,
               const MainList& list) {
    setPower(client, pins, s.pin, record, true);
    Zorv_SetFrameParam(client, s.type, s.outFormat, s.width, s.height, s.type);
    Zorv_SetMipiParam(client, s.lanes, s.mipiFreq, s.mipiOption);
    Zorv_SetGrabTimeout(client, s.timeout);
    Zorv_SetSensorInterface(client, s.port);
    // The whole main list in one write, in file order.
    Zorv_WriteDiscreteI2c(client, s.slaveId, record.i2cRate, s.mode, list.addr, list.value, list.aux,
                          list.count);
    Zorv_VideoControl(client, 1);
    return 1;
}

// The power-down sequence, then video off as the last step.
int closeCamera(void* client, unsigned int* pins, int pin, const SENSOR& record) {
    setPower(client, pins, pin, record, false);
    Zorv_VideoControl(client, 0);
    return 1;
}

}  // namespace zorv::device

// Camera start and stop: every setting and the main register list reach the
// board here, in one fixed sequence.
#include "ZorvSdk.h"
#include "device/device.h"

namespace zorv::device {

// A failing step does not stop the sequence; the result says whether any did.
int openCamera(void* client, unsigned int* pins, const settings::Settings& s, const SENSOR& record,
               const MainList& list) {
    Sequence calls;
    calls(setPower(client, pins, s.pin, record, true) == 1);
    calls(Zorv_SetFrameParam(client, s.type, s.outFormat, s.width, s.height, s.type));
    calls(Zorv_SetMipiParam(client, s.lanes, s.mipiFreq, s.mipiOption));
    calls(Zorv_SetGrabTimeout(client, s.timeout));
    calls(Zorv_SetSensorInterface(client, s.port));
    // The whole main list in one write, in file order.
    calls(Zorv_WriteDiscreteI2c(client, s.slaveId, record.i2cRate, s.mode, list.addr, list.value,
                                list.aux, list.count));
    calls(Zorv_VideoControl(client, 1));
    return calls.result();
}

// The power-down sequence, then video off as the last step.
int closeCamera(void* client, unsigned int* pins, int pin, const SENSOR& record) {
    Sequence calls;
    calls(setPower(client, pins, pin, record, false) == 1);
    calls(Zorv_VideoControl(client, 0));
    return calls.result();
}

}  // namespace zorv::device

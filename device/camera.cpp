// Camera start and stop: every setting and the main register list reach the
// board here, in one fixed sequence.
#include "device/ZorvSdk.h"
#include "frame/library.h"
#include "settings/settings.h"

using zorv::boundClient;

// Results of the board calls are not examined: a failing step does not stop
// the sequence.
int ZorvDLL::OpenCamera(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    SetPower(index, 1);
    Zorv_SetFrameParam(client, type, outFormat, width, height, type);
    Zorv_SetMipiParam(client, lanes, mipiFreq, mipiOption);
    Zorv_SetGrabTimeout(client, timeout);
    Zorv_SetSensorInterface(client, port);
    // The whole main list in one write, in file order; regAux stays all zero.
    Zorv_WriteDiscreteI2c(client, slaveId, zorv::sensorSettings.i2cRate, mode, regAddr, regValue,
                          regAux, regCount);
    Zorv_VideoControl(client, 1);
    return 1;
}

// The power-down sequence, then video off as the last step.
int ZorvDLL::CloseCamera(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    SetPower(index, 0);
    Zorv_VideoControl(client, 0);
    return 1;
}

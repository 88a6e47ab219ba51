// The plain CV_ functions: each acts on the library object, through the class
// method of the same name where one exists, or on the operation itself.
#include "device/device.h"
#include "library/object.h"
#include "settings/settings.h"

using zorv::boundClient;
using zorv::library;
using zorv::sensorSettings;

extern "C" {

int CV_InitIniFile(char* path) { return library().InitIniFile(path); }

// Copies the caller's record whole, as SetSensorConfig does with its copy.
int CV_SetSensorConfig(SENSOR* config) { return config ? library().SetSensorConfig(*config) : 0; }

void CV_GetConfig(CONFIG_SUMMARY* out) {
    if (out) *out = library().summary;
}

int CV_EnumerateDevice(char* names[], int* count) {
    return library().EnumerateDevice(names, count);
}

int CV_OpenDevice(const char* name, int index) { return library().OpenDevice(name, index); }

int CV_CloseDevice(const char* name, int index) { return library().CloseDevice(name, index); }

// There is no display facility; the slots keep their handles.
int CV_Display(int /*value*/, int index) { return index; }

int CV_SetPower(int index, int on) { return library().SetPower(index, on); }

int CV_OpenCamera(int index) { return library().OpenCamera(index); }

int CV_CloseCamera(int index) { return library().CloseCamera(index); }

int CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index) {
    void* client = boundClient(library(), index);
    if (!client || !value) return CV_E_ARGUMENT;
    return zorv::device::readRegister(client, sensorSettings, slave, reg, value, mode);
}

int CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index) {
    void* client = boundClient(library(), index);
    if (!client) return CV_E_ARGUMENT;
    return zorv::device::writeRegister(client, sensorSettings, slave, reg, value, mode);
}

int CV_GetCurrent(void* a, void* b, void* c, int n, int index) {
    void* client = boundClient(library(), index);
    if (!client) return CV_E_ARGUMENT;
    return zorv::device::readCurrent(client, a, b, c, n);
}

int CV_GrabFrame(unsigned char* buffer, int size, int index) {
    return library().GrabFrame(buffer, size, index);
}

int CV_SaveImage(char* prefix, int count, int index) {
    return library().SaveImage(prefix, count, index);
}

int CV_SaveRawFile(const char* path, unsigned char* buffer, unsigned int width,
                   unsigned int height) {
    return library().SaveRawFile(path, buffer, width, height);
}

}  // extern "C"

// The CV_ functions the tool calls, defined here and forwarding to the
// library's own. The tool is not linked with the library: it is opened when
// a command first calls it, so a command that needs no board (convert,
// preview, check, info) does not pay for loading it and the board library
// it brings. A program that is linked with the library as well takes its
// functions from there, and this file is left out.
#include "ZorvDLL.h"
#include "library_symbols.h"

// Each resolved on its first call.
#define ZORVCAP_RESOLVED(name) ZORVCAP_FORWARD(zorvcap::libraryFunction, name)

extern "C" {
int CV_InitIniFile(char* path) { ZORVCAP_RESOLVED(CV_InitIniFile); return f(path); }
int CV_EnumerateDevice(char* names[], int* count) { ZORVCAP_RESOLVED(CV_EnumerateDevice); return f(names, count); }
int CV_OpenDevice(const char* name, int index) { ZORVCAP_RESOLVED(CV_OpenDevice); return f(name, index); }
int CV_CloseDevice(const char* name, int index) { ZORVCAP_RESOLVED(CV_CloseDevice); return f(name, index); }
int CV_SetPower(int index, int on) { ZORVCAP_RESOLVED(CV_SetPower); return f(index, on); }
int CV_OpenCamera(int index) { ZORVCAP_RESOLVED(CV_OpenCamera); return f(index); }
int CV_CloseCamera(int index) { ZORVCAP_RESOLVED(CV_CloseCamera); return f(index); }
int CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index) {
    ZORVCAP_RESOLVED(CV_ReadSensorReg);
    return f(slave, reg, value, mode, index);
}
int CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index) {
    ZORVCAP_RESOLVED(CV_WriteSensorReg);
    return f(slave, reg, value, mode, index);
}
int CV_GetCurrent(void* a, void* b, void* c, int n, int index) {
    ZORVCAP_RESOLVED(CV_GetCurrent);
    return f(a, b, c, n, index);
}
void CV_GetConfig(CONFIG_SUMMARY* out) { ZORVCAP_RESOLVED(CV_GetConfig); f(out); }
int CV_GrabFrame(unsigned char* buffer, int size, int index) { ZORVCAP_RESOLVED(CV_GrabFrame); return f(buffer, size, index); }
int CV_SaveImage(char* prefix, int count, int index) { ZORVCAP_RESOLVED(CV_SaveImage); return f(prefix, count, index); }
int CV_SaveRawFile(const char* path, unsigned char* buffer, unsigned int stride, unsigned int height) {
    ZORVCAP_RESOLVED(CV_SaveRawFile);
    return f(path, buffer, stride, height);
}
}

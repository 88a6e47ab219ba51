// The plain CV_ functions: each acts on the library object, through the class
// method of the same name where one exists.
#include "frame/library.h"

using zorv::library;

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

// The plain CV_ functions: each acts on the library object, through the class
// method of the same name where one exists.
#include "frame/library.h"

using zorv::library;

extern "C" {

int CV_EnumerateDevice(char* names[], int* count) {
    return library().EnumerateDevice(names, count);
}

int CV_OpenDevice(const char* name, int index) { return library().OpenDevice(name, index); }

int CV_CloseDevice(const char* name, int index) { return library().CloseDevice(name, index); }

// There is no display facility; the slots keep their handles.
int CV_Display(int /*value*/, int index) { return index; }

}  // extern "C"

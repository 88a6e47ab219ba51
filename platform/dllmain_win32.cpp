// Load notification. The library object is built by static initialisation
// before this runs and destroyed after the detach notification.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

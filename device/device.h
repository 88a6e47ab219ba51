// The device operations, on explicit inputs: the board handles, the
// settings and the record, the list storage. The library object's methods
// and the plain functions resolve the device slot and hand these theirs.
#ifndef ZORV_DEVICE_DEVICE_H
#define ZORV_DEVICE_DEVICE_H

#include "ZorvDLL.h"
#include "settings/settings.h"

namespace zorv::device {

inline constexpr int kRails = 5;

// The main list as camera start writes it: three parallel arrays and a count.
struct MainList {
    unsigned int* addr;
    unsigned int* value;
    unsigned int* aux;  // all zero
    unsigned int count;
};

// ---- Boards ------------------------------------------------------------------
// 1 when the board library listed the boards, else its code.
int enumerate(void* controller, char* names[], int* count);
// Binds `name` into `slot` and resets the board: the reset's result.
int open(void* controller, const char* name, void*& slot);
// Resets the board: its result.
int close(void* client);

// Results of a sequence of board calls: every call is made whatever the one
// before it answered, and the sequence succeeded only when each returned 0.
class Sequence {
public:
    void operator()(int result) { ok_ = ok_ && result == 0; }
    void operator()(bool ok) { ok_ = ok_ && ok; }
    // 1 when every call succeeded, else 0.
    int result() const { return ok_ ? 1 : 0; }

private:
    bool ok_ = true;
};

// ---- Power -------------------------------------------------------------------
// The sequences below return 1 when every board call in them succeeded,
// else 0; a failing call does not stop a sequence.
// Writes the rail identifiers 0 to 4 into five entries.
void railIdentifiers(unsigned int* pins);
// GPIO lines low, clock off, rails off (pins renumbered first); on a power-up
// then rails on, GPIO lines high and clock on.
int setPower(void* client, unsigned int* pins, int pin, const SENSOR& record, bool on);
// The five rails to the record's voltages, in board order: 1, or 0 when the
// board refused.
int powerOn(void* client, unsigned int* pins, const SENSOR& record);
// The five rails to 0 mV: the board library's result.
int powerOff(void* client, unsigned int* pins);

// ---- Camera ------------------------------------------------------------------
// Power up, frame, MIPI, timeout and interface, the main list, video on.
int openCamera(void* client, unsigned int* pins, const settings::Settings& s, const SENSOR& record,
               const MainList& list);
// Power down, video off.
int closeCamera(void* client, unsigned int* pins, int pin, const SENSOR& record);

// ---- Single registers and current: the board library's result ----------------
int readRegister(void* client, const SENSOR& record, int slave, int reg, int* value, int mode);
int writeRegister(void* client, const SENSOR& record, int slave, int reg, int value, int mode);
int readCurrent(void* client, void* a, void* b, void* c, int n);

}  // namespace zorv::device

#endif

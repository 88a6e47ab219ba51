// A pause for the grab series that counts instead of sleeping.
#ifndef ZORV_TESTS_COUNTING_PAUSE_H
#define ZORV_TESTS_COUNTING_PAUSE_H

#include "capture/grab.h"

namespace zorvtest {

class CountingPause final : public zorv::capture::Pause {
public:
    void wait(unsigned int ms) override {
        ++count;
        lastMs = ms;
    }
    long count = 0;
    unsigned int lastMs = 0;  // 0 until the first pause
};

}  // namespace zorvtest

#endif

// What the stop signal handlers of either system share.
#ifndef ZORVCAP_OS_STOP_PLATFORM_H
#define ZORVCAP_OS_STOP_PLATFORM_H

namespace zorvcap {

void noteStop(int signal);  // from a handler: counts it, keeps the first
void resetStops();
int firstStop();            // 0 when none came

}  // namespace zorvcap

#endif

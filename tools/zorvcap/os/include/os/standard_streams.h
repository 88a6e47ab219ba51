// Standard input, output and error as the tool needs them: open.
#ifndef ZORVCAP_OS_STANDARD_STREAMS_H
#define ZORVCAP_OS_STANDARD_STREAMS_H

namespace zorvcap {

// Opens each of descriptors 0 to 2 that is closed on the null device. A
// file the tool opens later would otherwise take the lowest free
// descriptor and so become standard output or error: progress and trace
// text would go into a capture's journal. Call first thing in main.
void openClosedStandardStreams();

}  // namespace zorvcap

#endif

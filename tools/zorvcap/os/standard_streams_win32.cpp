/*
 * Puts the NUL device on each of descriptors 0 to 2 that reports no handle, so that a file opened
 * later does not take its number.
 */
#include "os/standard_streams.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace zorvcap {

void openClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) continue;
        if (opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

}  // namespace zorvcap

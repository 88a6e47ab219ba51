// The library object of a test program linked with the library's core
// rather than the library: the CV_ functions act on this one.
#include "library/object.h"

namespace zorv {

ZorvDLL& library() {
    static ZorvDLL object;
    return object;
}

}  // namespace zorv

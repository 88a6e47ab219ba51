// The library object: built at load, before the load notification, and
// destroyed at unload.
#include "library/object.h"

namespace zorv {

static ZorvDLL theLibrary;

ZorvDLL& library() { return theLibrary; }

}  // namespace zorv

// Text from outside (file contents, names the board library hands back,
// paths) made fit for a one-line message: every byte that is not printable
// is shown as an escape, so a message stays one line and shows what is there.
#ifndef ZORVCAP_TEXT_H
#define ZORVCAP_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvcap {

// Control bytes as \n, \r, \t or \xNN, and bytes that are no
// part of well-formed UTF-8 as \xNN; the rest as it is. With `cap` above 0,
// text beyond `cap` bytes is cut and the cut said ("... (N bytes)").
std::string printable(std::string_view text, std::size_t cap = 0);

}  // namespace zorvcap

#endif

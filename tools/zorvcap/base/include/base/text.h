// Text as messages show it: text from outside (file contents, names the
// board library hands back, paths) made fit for one line, every byte that is
// not printable shown as an escape; UTF-8 and hex as files carry them; and
// the words of messages (plurals, lists of choices) built once.
#ifndef ZORVCAP_BASE_TEXT_H
#define ZORVCAP_BASE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcap {

// Control bytes as \n, \r, \t or \xNN, and bytes that are no
// part of well-formed UTF-8 as \xNN; the rest as it is. With `cap` above 0,
// text beyond `cap` bytes is cut and the cut said ("... (N bytes)").
std::string printable(std::string_view text, std::size_t cap = 0);

// Length of the well-formed UTF-8 sequence at text[i]: 1 for ASCII, 2 to 4,
// 0 for a byte that starts none (overlong forms, UTF-16 surrogates and code
// points beyond U+10FFFF are none).
std::size_t utf8Sequence(std::string_view text, std::size_t i);

// Bytes as JSON text. Bytes that are not UTF-8 cannot be in a JSON
// string: each becomes U+FFFD, and `hex` gets every byte of the original
// as two hex digits ("" when the text is faithful).
std::string textOfBytes(const std::string& bytes, std::string& hex);

// Every byte as two lower-case hex digits.
std::string hexDigits(std::string_view bytes);
// One byte as an escape: "\x0a".
std::string escapedByte(unsigned char c);

// Text as HTML and XML take it in an element or a quoted attribute:
// & < > " and ' as references, the rest as it is.
std::string markupEscaped(std::string_view text);

// "1 frame", "2 frames".
std::string plural(long long n, const char* one, const char* many);

// Names joined for a message, `last` between the last two: {"a", "b", "c"}
// with " or " reads "a, b or c", with ", " reads "a, b, c".
std::string joinNames(const std::vector<std::string>& names, const char* last);

// The message for a value that is none of the choices:
// "--bayer: 'XYZW' is none of RGGB, GRBG, ..." (`shown` as the caller shows it).
std::string noneOf(const std::string& what, const std::string& shown, const std::string& choices);

}  // namespace zorvcap

#endif

# Writes the page's files into one header of raw string literals, so the
# binary serves them without files beside it.
# cmake -DOUT=header -DINDEX=... -DSCRIPT=... -DSTYLE=... -P embed_page.cmake
set(text "// Generated from tools/zorvcap/view/page by embed_page.cmake.\n#pragma once\n\nnamespace zorvcap::view::page {\n")
foreach(pair "kIndex;${INDEX}" "kScript;${SCRIPT}" "kStyle;${STYLE}")
    list(GET pair 0 name)
    list(GET pair 1 file)
    file(READ ${file} content)
    string(FIND "${content}" ")zorvpage\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${file} holds the raw string's end mark")
    endif()
    string(APPEND text "inline constexpr const char ${name}[] = R\"zorvpage(${content})zorvpage\";\n")
endforeach()
string(APPEND text "}  // namespace zorvcap::view::page\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

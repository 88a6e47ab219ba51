# Header-only libraries from the build machine, usable by the cross-build too:
# each is staged alone so a Windows build never sees the host's system headers.
function(zorv_header_only target)
    set(stage ${CMAKE_BINARY_DIR}/thirdparty/${target})
    add_library(${target} INTERFACE)
    foreach(dir IN LISTS ARGN)
        if(NOT EXISTS /usr/include/${dir})
            message(FATAL_ERROR "/usr/include/${dir} missing: run scripts/install-deps")
        endif()
        file(MAKE_DIRECTORY ${stage})
        file(CREATE_LINK /usr/include/${dir} ${stage}/${dir} SYMBOLIC)
    endforeach()
    target_include_directories(${target} SYSTEM INTERFACE ${stage})
endfunction()

zorv_header_only(zorv_cli11 CLI)
zorv_header_only(zorv_json nlohmann)
zorv_header_only(zorv_stb stb)

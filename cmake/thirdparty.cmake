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
zorv_header_only(zorv_toml toml++)

# Boost (Beast and Asio, header-only) for the live view's HTTP server.
zorv_header_only(zorv_boost boost)
if(WIN32)
    target_compile_definitions(zorv_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
    target_link_libraries(zorv_boost INTERFACE ws2_32 mswsock)
else()
    find_package(Threads REQUIRED)
    target_link_libraries(zorv_boost INTERFACE Threads::Threads)
endif()

# Third-party libraries by find_package; where the build machine's package is
# not found, as in the cross-build, which searches its own root only, the
# Debian paths as they stand: header-only libraries from /usr/include, each
# staged alone so a Windows build never sees the host's system headers.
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

# The cross-build takes packages from its own root only: the host's
# (GoogleTest, say) are built for another system. Set for this project, not
# in the toolchain file, so that a consumer cross-built with that file still
# finds the installed package through its CMAKE_PREFIX_PATH.
if(CMAKE_CROSSCOMPILING)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

# zorv_package(TARGET PACKAGE IMPORTED HEADERS...): TARGET stands for the
# package's IMPORTED target when found, else for the staged HEADERS.
function(zorv_package target package imported)
    find_package(${package} CONFIG QUIET)
    if(${package}_FOUND AND TARGET ${imported})
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${imported})
    else()
        zorv_header_only(${target} ${ARGN})
    endif()
endfunction()

zorv_package(zorv_cli11 CLI11 CLI11::CLI11 CLI)
zorv_package(zorv_json nlohmann_json nlohmann_json::nlohmann_json nlohmann)
zorv_header_only(zorv_stb stb)  # no CMake package
zorv_header_only(zorv_toml toml++)  # header-only, so the fuzz build instruments it

# Boost (Beast and Asio, header-only) for the live view's HTTP server.
zorv_package(zorv_boost Boost Boost::headers boost)
if(WIN32)
    target_compile_definitions(zorv_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
    target_link_libraries(zorv_boost INTERFACE ws2_32 mswsock)
else()
    find_package(Threads REQUIRED)
    target_link_libraries(zorv_boost INTERFACE Threads::Threads)
endif()

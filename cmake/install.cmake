# cmake --install: the library with its header, a CMake package and a
# pkg-config file, zorvcap, the measure library and the examples. The
# simulated board library carries the real board library's name, so it
# installs only when asked for:
#     cmake --install build --component simulator
include(CMakePackageConfigHelpers)

set(zorv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZorvDLL)

install(TARGETS ZorvDLL EXPORT ZorvDLLTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ZorvDLLTargets NAMESPACE ZorvDLL:: DESTINATION ${zorv_cmake_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZorvDLLConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZorvDLLConfig.cmake INSTALL_DESTINATION ${zorv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZorvDLLConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZorvDLLConfig.cmake ${PROJECT_BINARY_DIR}/ZorvDLLConfigVersion.cmake
    DESTINATION ${zorv_cmake_dir})

# The .pc file finds the prefix from its own place, so an installed tree can move.
file(RELATIVE_PATH zorv_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" zorv_pc_up "${zorv_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZorvDLL.pc.in ${PROJECT_BINARY_DIR}/ZorvDLL.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ZorvDLL.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorv)

if(TARGET zorvcap)
    # Installed beside the library on Windows (bin/); elsewhere it opens the
    # library in lib/ by its place relative to bin/, with no run path.
    install(TARGETS zorvcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The measure library's C functions, for Python's zorv.characterize, which
# looks for it beside the library.
if(TARGET ZorvMeasure)
    install(TARGETS ZorvMeasure
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

# The examples a station starts from: the settings file the plans name
# (relative to themselves, so the folder keeps its shape), the broken ones,
# the test plans and the simulator's modules.
set(zorv_examples_dir ${CMAKE_INSTALL_DATADIR}/zorv/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sensor-1920x1080.ini DESTINATION ${zorv_examples_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/broken ${PROJECT_SOURCE_DIR}/examples/plans
        DESTINATION ${zorv_examples_dir} FILES_MATCHING PATTERN "*.ini" PATTERN "*.toml")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/sim DESTINATION ${zorv_examples_dir}
        FILES_MATCHING PATTERN "*.json")

if(ZORV_SIM)
    install(TARGETS ZorvSdk
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator EXCLUDE_FROM_ALL
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator EXCLUDE_FROM_ALL
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/sim/zorvsim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT simulator EXCLUDE_FROM_ALL)
endif()

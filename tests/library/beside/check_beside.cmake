# Copies the program, the library and a stand-in board library of the board
# library's name into an empty folder and runs the program there: the
# stand-in must be the one that answers, although the build folder still
# holds the simulated board library.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
foreach(f IN LISTS FILES)
    file(COPY ${f} DESTINATION ${DIR} FOLLOW_SYMLINK_CHAIN)
endforeach()
get_filename_component(program ${PROGRAM} NAME)
execute_process(COMMAND ${EMULATOR} ${DIR}/${program} WORKING_DIRECTORY ${DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT out MATCHES "StandIn-beside")
    message(FATAL_ERROR "the board library beside the library was not the one loaded (exit ${rc}):\n${out}${err}")
endif()

# Under Wine: commands that need no board load neither the library nor the
# board library; a board command loads both. Wine's loaddll channel names
# every DLL a program loads.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
string(REPEAT "A" 64 samples)  # 32 samples of 0x4141
file(WRITE ${OUT}/f.raw "${samples}")
set(ENV{WINEDEBUG} "-all,+loaddll")
set(runs "convert|${OUT}/f.raw|--width|8|--height|4|--dng|-o|${OUT}/f.dng|no"
         "preview|${OUT}/f.raw|--width|8|--height|4|-o|${OUT}/f.png|no"
         "check|${SETTINGS}|no"
         "list|yes")
foreach(run IN LISTS runs)
    string(REPLACE "|" ";" args "${run}")
    list(POP_BACK args loads)
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    list(GET args 0 command)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "zorvcap ${command} exited with ${rc}\n${out}\n${err}")
    endif()
    foreach(dll ZorvDLL.dll ZorvSdk.dll)
        string(FIND "${err}" "\\\\${dll}\"" at)
        if(loads STREQUAL "yes" AND at EQUAL -1)
            message(FATAL_ERROR "zorvcap ${command} did not load ${dll}:\n${err}")
        elseif(loads STREQUAL "no" AND NOT at EQUAL -1)
            message(FATAL_ERROR "zorvcap ${command} loaded ${dll}, which it does not need:\n${err}")
        endif()
    endforeach()
endforeach()

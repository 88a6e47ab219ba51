# The tool's modules, each a static library zorvcap_NAME over NAME/*.cpp
# with its own include root NAME/include (headers included as "NAME/x.h").
# A module sees only its own headers and those of the modules it uses,
# directly or through them: an include of a module above it does not build,
# and check_graph.cmake (ctest zorvcap_module_graph) fails on it too.
# Lowest first: each after every module it uses (check_graph.cmake holds
# this, and README.md's table to this list).
set(zorvcap_modules base os check board formats series view characterize results moduletest station cli)

set(zorvcap_uses_base "")             # exit statuses, printable text, strict numbers
set(zorvcap_uses_os base)             # every system call: files, lock, signals, threads, ...
set(zorvcap_uses_check base)          # what check and info know of a settings file
set(zorvcap_uses_board os check)      # the board, simulator hooks, register lists
set(zorvcap_uses_formats os)          # raw format, development, PNG, TIFF/DNG
set(zorvcap_uses_series board formats check)  # the capture loop, output folder, manifest, run setup
set(zorvcap_uses_view series)         # the live view
set(zorvcap_uses_characterize series)  # the EMVA 1288 characterization (and the measure library)
set(zorvcap_uses_results os)          # the results store: SQLite, PostgreSQL, spool, analytics
set(zorvcap_uses_moduletest os results board formats)  # test plans, runs and records
set(zorvcap_uses_station view moduletest)  # the operator's page: slots over the test's workers, the line panel
set(zorvcap_uses_cli view results characterize moduletest station)  # main, the commands, progress and reports

# The targets the module names stand for; check keeps the name the fuzz
# targets link.
set(zorvcap_target_check zorvcap_settings)
foreach(module ${zorvcap_modules})
    if(NOT DEFINED zorvcap_target_${module})
        set(zorvcap_target_${module} zorvcap_${module})
    endif()
endforeach()

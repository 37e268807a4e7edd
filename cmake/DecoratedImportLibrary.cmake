# SPDX-License-Identifier: MIT
# Writes the 32-bit Windows module's import library (cmake -P, after the
# module is linked). There the entry points use the standard calling
# convention, so a program compiled with korvane.h calls them by their
# decorated names (P_Close@8), while the module exports the plain ones
# (P_Close, --kill-at). The linker's own import library holds the plain names
# alone, which such a program cannot link against. This one holds the
# decorated symbols, each importing the module's plain name.
#
# Takes: NM, DLLTOOL, OBJECT_LIST (a file naming the library's objects, one
# a line), DEF (the module definition, plain names), MODULE (KORVANE.dll),
# DECORATED_DEF (written here) and IMPORT_LIBRARY (the output).
foreach(input IN ITEMS NM DLLTOOL OBJECT_LIST DEF MODULE DECORATED_DEF IMPORT_LIBRARY)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "DecoratedImportLibrary.cmake: ${input} not given")
    endif()
endforeach()

file(STRINGS ${OBJECT_LIST} objects)
execute_process(COMMAND ${NM} --defined-only -g ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "DecoratedImportLibrary.cmake: ${NM} failed (${nm_result})")
endif()

file(STRINGS ${DEF} def_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
set(exports "")
foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]+([A-Za-z_][A-Za-z0-9_]*).*$" "\\1" name "${line}")
    # A code symbol _name@bytes: the bytes that the call's arguments take.
    string(REGEX MATCH "[ \t]T _${name}@([0-9]+)\n" found "${symbols}")
    if(NOT found)
        message(FATAL_ERROR "DecoratedImportLibrary.cmake: no decorated symbol _${name}@n among the library's objects")
    endif()
    string(APPEND exports "    ${name}@${CMAKE_MATCH_1}\n")
endforeach()
if(exports STREQUAL "")
    message(FATAL_ERROR "DecoratedImportLibrary.cmake: ${DEF} names no entry point")
endif()

file(WRITE ${DECORATED_DEF} "LIBRARY ${MODULE}\nEXPORTS\n${exports}")
execute_process(COMMAND ${DLLTOOL} --kill-at -d ${DECORATED_DEF} -D ${MODULE} -l ${IMPORT_LIBRARY}
                RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "DecoratedImportLibrary.cmake: ${DLLTOOL} failed (${dlltool_result})")
endif()

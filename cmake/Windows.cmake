# SPDX-License-Identifier: MIT
# Windows builds: the module KORVANE.dll, self-contained and with the export
# table that Windows programs load.

# The C and C++ run-times and the thread library go into every binary, so
# that the module and the test programs depend on system DLLs alone.
add_link_options(-static -static-libgcc -static-libstdc++)
# Every target uses Windows Sockets 2.
link_libraries(ws2_32)

# Turns the shared library `target` into the Windows module: named
# KORVANE.dll, exporting exactly the names of the module definition `def`
# at its ordinals. On 32-bit Windows the entry points use the standard
# calling convention, whose decorated names (name@n) the linker would export
# beside the plain ones; --kill-at leaves only the plain names, and the
# import library is written again so that programs, which call the decorated
# names, link against it (DecoratedImportLibrary.cmake). `objects` is the
# object library that defines the entry points.
function(korvane_windows_module target def objects)
    target_sources(${target} PRIVATE ${def})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME KORVANE
        PREFIX ""
        IMPORT_PREFIX ""
        LINK_DEPENDS ${def})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
        if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
            message(FATAL_ERROR "the 32-bit Windows module needs nm and dlltool for its import library")
        endif()
        set(object_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_objects.txt)
        file(GENERATE OUTPUT ${object_list} CONTENT "$<JOIN:$<TARGET_OBJECTS:${objects}>,\n>\n")
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DOBJECT_LIST=${object_list}
                    -DDEF=${def} -DMODULE=$<TARGET_FILE_NAME:${target}>
                    -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/${target}_decorated.def
                    -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}>
                    -P ${PROJECT_SOURCE_DIR}/cmake/DecoratedImportLibrary.cmake
            COMMENT "Writing the 32-bit import library with the decorated names"
            VERBATIM)
    endif()
endfunction()

# The module and the test programs side by side, so that a test program
# finds KORVANE.dll as any Windows program does: next to itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Test programs are listed when ctest runs (under the emulator), so that
# building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

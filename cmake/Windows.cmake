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
# beside the plain ones; --kill-at leaves only the plain names.
function(korvane_windows_module target def)
    target_sources(${target} PRIVATE ${def})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME KORVANE
        PREFIX ""
        IMPORT_PREFIX ""
        LINK_DEPENDS ${def})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
    endif()
endfunction()

# The module and the test programs side by side, so that a test program
# finds KORVANE.dll as any Windows program does: next to itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Test programs are listed when ctest runs (under the emulator), so that
# building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

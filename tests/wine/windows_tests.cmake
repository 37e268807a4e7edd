# SPDX-License-Identifier: MIT
# Windows builds, included from tests/CMakeLists.txt: the module's own tests,
# and the test programs that are not built for Windows, each with its reason.

# Export table: the names of the version script and the module definition,
# at their ordinals, nothing else; import table: system DLLs only. Runs on
# the build host.
find_program(KORVANE_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${KORVANE_MINGW_TRIPLE}-objdump objdump REQUIRED)
add_test(NAME dll_export_and_import_tables
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../library/exports/check_dll_exports.sh ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane>
                 ${PROJECT_SOURCE_DIR}/lib/exports/korvane.map ${PROJECT_SOURCE_DIR}/lib/exports/korvane.def)

# Test programs that Windows does not run: KORVANE_WINDOWS_SKIP_<program>
# holds the reason, which the skipped test prints and ctest shows as its
# output.
set(KORVANE_WINDOWS_SKIP_harness_test_network_test
    "it tests the Linux network-namespace harness itself, which Windows programs reach only through korvane-sim-host")
set(KORVANE_WINDOWS_SKIP_cpp_event_loop_test
    "its poll loop is POSIX's; the Windows module's event-loop calls have their own tests")
set(KORVANE_WINDOWS_SKIP_library_discovery_places_scale_test
    "it measures discovery on a host with two links and a router (testnet::LinkedNetwork), which korvane-sim-host does not build")
set(KORVANE_WINDOWS_SKIP_library_discovery_links_test
    "it needs a host on two links and a router (testnet::LinkedNetwork), which korvane-sim-host does not build: a Windows program under Wine stays in the one namespace its wine server runs in; discovery with places runs under Wine on a scripted link (library_discovery_places_test) and on one link (library_discovery_faults_test)")

# Test programs that build test networks. tests/wine/wine-exec starts them
# inside the library's host namespace with the wine server that runs there
# (KORVANE_WINE_NETWORK); every network of theirs is built around that one
# namespace, so they run one at a time.
foreach(program IN ITEMS library_datagram_session_test library_link_local_test library_discovery_test
                         library_datagram_requests_test library_discovery_scale_test
                         library_secure_datagram_test library_card_mechanism_test library_device_network_test
                         library_many_sessions_test library_hostile_peer_test library_failure_sweep_test
                         library_datagram_faults_test library_stream_faults_test library_discovery_faults_test
                         library_send_bound_faults_test
                         library_soak_test cpp_errors_test cpp_session_test)
    set(KORVANE_WINDOWS_PROPERTIES_${program} ENVIRONMENT KORVANE_WINE_NETWORK=1 RESOURCE_LOCK korvane_wine_network)
endforeach()

# Each skipped program is a test that prints its reason; the reasons are
# also listed in windows-skipped.txt, which tests/wine/run-wine-tests.sh
# prints in the log.
file(WRITE ${PROJECT_BINARY_DIR}/windows-skipped.txt "")
function(korvane_windows_skipped name reason)
    add_test(NAME ${name}.not_on_windows COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: ${reason}")
    set_tests_properties(${name}.not_on_windows PROPERTIES SKIP_REGULAR_EXPRESSION "skipped on Windows")
    file(APPEND ${PROJECT_BINARY_DIR}/windows-skipped.txt "${name}: ${reason}\n")
endfunction()

# Writes generated/`name` with a line for each entry point of the module
# definition: `replacement` with \1 its name and \2 its ordinal. The test
# programs take the entry points from there, so that new ones need nothing
# here.
file(STRINGS ${PROJECT_SOURCE_DIR}/lib/exports/korvane.def korvane_def_lines REGEX "@[0-9]+")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/exports/korvane.def)
function(korvane_write_entry_points name replacement)
    set(text "")
    foreach(line IN LISTS korvane_def_lines)
        string(REGEX REPLACE "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*@([0-9]+).*$" "${replacement}" entry "${line}")
        string(APPEND text "${entry}")
    endforeach()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/${name} CONTENT "${text}" @ONLY)
endfunction()

# The module as Windows programs load it: every name at its ordinal.
korvane_write_entry_points(module_exports.inc "    {\"\\1\", \\2},\n")
add_executable(module_load_test ${CMAKE_CURRENT_LIST_DIR}/module_load_test.cpp)
target_include_directories(module_load_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated
                           ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(module_load_test PRIVATE korvane_sim GTest::gtest_main)
add_dependencies(module_load_test korvane)
korvane_warnings(module_load_test)
gtest_discover_tests(module_load_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

# A C program linked against the module's import library, referring to every
# entry point of the module definition (the names come from it, the
# declarations from korvane.h): on 32-bit Windows it links only when the
# import library carries the decorated names that the header makes the
# compiler call.
korvane_write_entry_points(import_entries.inc "    (entry_point)\\1,\n")
add_executable(import_library_test ${CMAKE_CURRENT_LIST_DIR}/import_library_test.c)
target_include_directories(import_library_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(import_library_test PRIVATE korvane)
set_target_properties(import_library_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
korvane_warnings(import_library_test)
target_compile_options(import_library_test PRIVATE -pedantic)
add_test(NAME import_library_links_every_entry_point COMMAND import_library_test)
set_tests_properties(import_library_links_every_entry_point PROPERTIES
                     PASS_REGULAR_EXPRESSION "entry points linked through the import library")

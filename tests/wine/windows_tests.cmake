# Windows builds, included from tests/CMakeLists.txt: the module's own tests,
# and the test programs that are not built for Windows, each with its reason.

# Export table: the names of the version script and the module definition,
# at their ordinals, nothing else; import table: system DLLs only. Runs on
# the build host.
find_program(KORVANE_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${KORVANE_MINGW_TRIPLE}-objdump objdump REQUIRED)
add_test(NAME dll_export_and_import_tables
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../check_dll_exports.sh ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane>
                 ${PROJECT_SOURCE_DIR}/exports/korvane.map ${PROJECT_SOURCE_DIR}/exports/korvane.def)

# Test programs that Windows does not run: KORVANE_WINDOWS_SKIP_<program>
# holds the reason, which ctest shows as the skipped test's output.
set(KORVANE_NAMESPACES_ONLY
    "every test needs test hosts, Linux network namespaces that the test process builds and enters itself, which a Windows program under Wine cannot do; its peers are plain POSIX sockets")
set(KORVANE_WINDOWS_SKIP_test_network_test
    "tests the Linux network-namespace harness itself")
set(KORVANE_WINDOWS_SKIP_datagram_test "${KORVANE_NAMESPACES_ONLY}")
set(KORVANE_WINDOWS_SKIP_discovery_test "${KORVANE_NAMESPACES_ONLY}")
set(KORVANE_WINDOWS_SKIP_datagram_requests_test "${KORVANE_NAMESPACES_ONLY}")
set(KORVANE_WINDOWS_SKIP_discovery_scale_test "${KORVANE_NAMESPACES_ONLY}")
set(KORVANE_WINDOWS_SKIP_secure_datagram_test "${KORVANE_NAMESPACES_ONLY}")
set(KORVANE_WINDOWS_SKIP_many_sessions_test
    "it raises the POSIX descriptor limit to pass descriptor 1023, its printer's mechanism runs in the test process, and its port contention part needs test hosts")
set(KORVANE_WINDOWS_SKIP_hostile_peer_test
    "the hostile printer and the secured-exchange handlers run in the native simulator in the test process, which the Windows stand-in does not offer, and its datagram part needs test hosts")
set(KORVANE_WINDOWS_SKIP_soak_test
    "it switches the native simulator's hostile modes and runs its mechanism in the test process, which the Windows stand-in does not offer")
set(KORVANE_WINDOWS_SKIP_network_faults_test
    "its faults are nftables rules and a VDE wire between Linux network namespaces that the test process builds, and its printer's mechanism runs in the test process")
set(KORVANE_WINDOWS_SKIP_failure_sweep_test
    "its datagram part needs test hosts, and it drives the native simulator's state from the test process, which the Windows stand-in does not offer")

function(korvane_windows_skipped name reason)
    add_test(NAME ${name}.not_on_windows COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: ${reason}")
    set_tests_properties(${name}.not_on_windows PROPERTIES SKIP_REGULAR_EXPRESSION "skipped on Windows")
endfunction()

# The module as Windows programs load it. Its names and ordinals come from
# the module definition, so that new entry points need nothing here.
file(STRINGS ${PROJECT_SOURCE_DIR}/exports/korvane.def korvane_def_lines REGEX "@[0-9]+")
set(korvane_module_exports "")
foreach(line IN LISTS korvane_def_lines)
    string(REGEX REPLACE "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*@([0-9]+).*$" "    {\"\\1\", \\2},\n" entry "${line}")
    string(APPEND korvane_module_exports "${entry}")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/module_exports.inc
     CONTENT "${korvane_module_exports}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/exports/korvane.def)
add_executable(module_load_test ${CMAKE_CURRENT_LIST_DIR}/module_load_test.cpp)
target_include_directories(module_load_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated
                           ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(module_load_test PRIVATE korvane_sim GTest::gtest_main)
add_dependencies(module_load_test korvane)
korvane_warnings(module_load_test)
gtest_discover_tests(module_load_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

# Tests of the Windows module itself, included from tests/CMakeLists.txt in
# Windows builds.

# Export table: the names of the version script and the module definition,
# at their ordinals, nothing else; import table: system DLLs only.
find_program(KORVANE_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${KORVANE_MINGW_TRIPLE}-objdump objdump REQUIRED)
add_test(NAME dll_export_and_import_tables
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_dll_exports.sh ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane>
                 ${PROJECT_SOURCE_DIR}/exports/korvane.map ${PROJECT_SOURCE_DIR}/exports/korvane.def)
# Runs on the build host, not under the emulator.
set_tests_properties(dll_export_and_import_tables PROPERTIES LABELS module)

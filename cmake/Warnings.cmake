# SPDX-License-Identifier: MIT
# Every target of the project is built with these warnings. They are errors
# only when KORVANE_WERROR is on, as the project's own builds (./run-tests,
# CI) set it: a user's or packager's build, with whatever compiler, build
# type and flags, never fails on a warning. The list is also what the tests
# compile korvane.hpp with under other compilers (tests/cpp/).
set(KORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wmissing-declarations)
function(korvane_warnings target)
    target_compile_options(${target} PRIVATE ${KORVANE_WARNING_FLAGS})
    if(KORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

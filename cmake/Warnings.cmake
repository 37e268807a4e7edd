# The project's warnings, on every target of its own. They are errors only
# in the project's own builds (./run-tests and CI turn KORVANE_WERROR on): a
# user's or packager's build, with another compiler or flags, never fails on
# a warning.
option(KORVANE_WERROR "Treat warnings as errors (the project's own builds)" OFF)

function(korvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
                           -Wmissing-declarations)
    if(KORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# SPDX-License-Identifier: MIT
# 64-bit Windows; test programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(KORVANE_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# SPDX-License-Identifier: MIT
# 32-bit Windows; test programs run under wine (wine32).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KORVANE_MINGW_TRIPLE i686-w64-mingw32)
set(KORVANE_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

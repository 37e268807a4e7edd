# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix: the headers (the C one,
# and the C++ interface with its generated tables), the shared
# library with its SONAME, the programs, the manual pages, a pkg-config file
# and a CMake package that gives the imported target korvane::korvane.
include(CMakePackageConfigHelpers)

install(TARGETS korvane EXPORT korvaneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/korvane.h ${PROJECT_SOURCE_DIR}/include/korvane.hpp
    ${PROJECT_SOURCE_DIR}/include/korvane_tables.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET korvane-sim)
    install(TARGETS korvane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
if(TARGET korvane-cli)
    install(TARGETS korvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES ${KORVANE_BASH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME korvane COMPONENT runtime)
endif()

# The capture dissector, where Wireshark and tshark load the Lua plugins of
# the system (LIBDIR/wireshark/plugins).
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/korvane.lua
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT runtime)

# One page per export in section 3, the programs' pages in section 1; a page
# added later is picked up by the next build.
file(GLOB KORVANE_MAN3_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/man3/*.3)
file(GLOB KORVANE_MAN1_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/man1/*.1)
install(FILES ${KORVANE_MAN3_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
install(FILES ${KORVANE_MAN1_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${KORVANE_CMAKE_DIR}
    COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaneConfig.cmake.in
    ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
    DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that it is
# right for whatever prefix `cmake --install --prefix` is given. A
# distribution's package, whose prefix is fixed, names it as it stands, so
# that pkg-config recognises the system's directories and leaves them out.
option(KORVANE_RELOCATABLE_PKGCONFIG "korvane.pc finds the prefix from its own place" ON)
if(KORVANE_RELOCATABLE_PKGCONFIG)
    file(RELATIVE_PATH KORVANE_PC_TO_PREFIX
        "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
    string(REGEX REPLACE "/$" "" KORVANE_PC_TO_PREFIX "${KORVANE_PC_TO_PREFIX}")
    set(KORVANE_PC_PREFIX "\${pcfiledir}/${KORVANE_PC_TO_PREFIX}")
else()
    set(KORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
set(KORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(KORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvane.pc.in ${PROJECT_BINARY_DIR}/korvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvane.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# SPDX-License-Identifier: MIT
# The simulator's sources in two parts, listed once for every build that
# uses them: the printer (what it remembers and how it answers; standard C++
# only), and the transport that runs it on POSIX sockets. Windows test
# programs build the printer with a transport of their own that reaches
# korvane-sim-host (tests/wine/).
set(KORVANE_SIM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVANE_PRINTER_SOURCES
    ${KORVANE_SIM_DIR}/answer_faults.cpp
    ${KORVANE_SIM_DIR}/controller_tables.cpp
    ${KORVANE_SIM_DIR}/device_commands.cpp
    ${KORVANE_SIM_DIR}/dispatch_table.cpp
    ${KORVANE_SIM_DIR}/hostile_peer.cpp
    ${KORVANE_SIM_DIR}/identity_messages.cpp
    ${KORVANE_SIM_DIR}/management_answers.cpp
    ${KORVANE_SIM_DIR}/mechanism.cpp
    ${KORVANE_SIM_DIR}/message_assembler.cpp
    ${KORVANE_SIM_DIR}/secret_mask.cpp
    ${KORVANE_SIM_DIR}/secure_handlers.cpp
    ${KORVANE_SIM_DIR}/settings_answers.cpp
    ${KORVANE_SIM_DIR}/simulated_printer.cpp
)
set(KORVANE_SIM_TRANSPORT_SOURCES
    ${KORVANE_SIM_DIR}/bound_socket.cpp
    ${KORVANE_SIM_DIR}/discovery_sockets.cpp
    ${KORVANE_SIM_DIR}/free_loopback.cpp
    ${KORVANE_SIM_DIR}/io_loop.cpp
    ${KORVANE_SIM_DIR}/network_namespace.cpp
    ${KORVANE_SIM_DIR}/simulator.cpp
    ${KORVANE_SIM_DIR}/socket_address.cpp
)

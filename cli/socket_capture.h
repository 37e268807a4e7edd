// SPDX-License-Identifier: MIT
// korvane ... --capture FILE: a pcap file of what the library sends and
// receives while the program runs.
//
// The program reaches the printer only through the shared library's C
// interface, which hands back classified answers, not the bytes on the
// wire, and the library itself does no file I/O and has no hook. So the
// program records one level lower, where the library meets the C library:
// it defines the socket calls that the library makes (connect, send,
// sendto, sendmsg, recv, recvfrom, recvmsg, close), which the dynamic
// linker binds ahead of the C library's, records what each one moved, and
// forwards the call unchanged. Addresses and ports come from the kernel
// (getsockname, getpeername, the datagram's own sender), so the file holds
// what a capture on the host would show. Linux and other ELF systems only.
#pragma once

#include <string>

namespace korvane::cli {

// Starts recording into `path`; false with a message when the file cannot
// be written.
bool StartSocketCapture(const std::string& path, std::string* error);
// Ends the streams still open in the file and closes it.
void StopSocketCapture();

}  // namespace korvane::cli

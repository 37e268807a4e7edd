// SPDX-License-Identifier: MIT
#include "simulator/network_namespace.h"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "simulator/unique_fd.h"

namespace korvane::sim {

// Opens the namespace's file and hands the descriptor to setns; any failing step reports through
// fail, which reads errno.
bool EnterNetworkNamespace(const std::string& name, std::string* error, int* failedErrno) {
    const std::string path = "/var/run/netns/" + name;
    auto fail = [&](const char* what) {
        *failedErrno = errno;
        *error = std::string(what) + " network namespace " + path + ": " + std::strerror(errno);
        return false;
    };
    // A slash could lead out of the directory. No system call has failed yet, so errno is set by
    // hand for fail to report.
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return fail("bad name of");
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail("cannot open");
    if (::setns(fd.get(), CLONE_NEWNET) != 0) return fail("cannot enter");
    return true;
}

}  // namespace korvane::sim

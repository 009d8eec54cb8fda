// A system call that a signal interrupted before it did anything is made
// again; any other result, success or a real error, is the caller's.
#pragma once

#include <cerrno>

namespace host_posix {

template <typename Call>
auto RetryOnEintr(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

}  // namespace host_posix

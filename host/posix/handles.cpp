#include "host/posix/handles.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace host_posix {
namespace {

HostObject* AnyObjectOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<HostObject*>(handle);
}

}  // namespace

HANDLE NewHandle(ObjectKind kind) {
    HostObject* object = new (std::nothrow) HostObject{};
    if (object == nullptr) return nullptr;
    object->kind = kind;
    return object;
}

HostObject* ObjectOf(HANDLE handle, ObjectKind kind) {
    HostObject* object = AnyObjectOf(handle);
    return object != nullptr && object->kind == kind ? object : nullptr;
}

void DropHandle(HANDLE handle) {
    delete AnyObjectOf(handle);
}

}  // namespace host_posix

BOOL CloseHandle(HANDLE hObject) {
    using namespace host_posix;
    HostObject* object = AnyObjectOf(hObject);
    if (object == nullptr) return FALSE;
    bool closed = true;
    if (object->kind == ObjectKind::File) {
        // Linux releases the descriptor even when close is interrupted; only
        // a real error (such as a failed write-back) is reported.
        closed = close(object->fd) == 0 || errno == EINTR;
    }
    // A held process whose thread is closed without a resume never runs its
    // program: the closed gate ends it.
    if (object->gate >= 0) (void)close(object->gate);
    if (object->exec_report >= 0) (void)close(object->exec_report);
    // A process never waited for runs on; only our record of it goes.
    delete object;
    return closed ? TRUE : FALSE;
}

#include "tests/support/platform_faults.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "device/rapi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/text.h"
#endif

namespace testing_support {
namespace {

enum class Failure { Instead, AfterItsWork };

// By the call, in the order of PlatformCall.
const char* const kCallNames[] = {
#define SEAM_ROW(name, parameters, failure, failed) #name,
#include "tests/support/platform_calls.def"
#undef SEAM_ROW
};
constexpr std::size_t kCallCount = std::size(kCallNames);

// The row of each call.
template <PlatformCall call>
struct Row;
#define SEAM_ROW(name, parameters, failure, failed)            \
    template <>                                                \
    struct Row<PlatformCall::name> {                           \
        static constexpr std::size_t kParameters = parameters; \
        static constexpr Failure kFailure = Failure::failure;  \
        static auto Failed() { return failed; }                \
    };
#include "tests/support/platform_calls.def"
#undef SEAM_ROW

constexpr std::size_t kMostFaults = 16;

struct Armed {
    PlatformCall call = PlatformCall::CreateFileW;
    unsigned nth = 0;
    bool struck = false;
    // Raised, or called, once the use has done its work, in place of a
    // failure; 0 and nullptr for a failure.
    int signal = 0;
    void (*act)() = nullptr;
};

struct Faults {
    std::array<unsigned, kCallCount> uses{};
    std::array<Armed, kMostFaults> armed{};
    std::size_t armed_count = 0;
    std::string path;
    unsigned created = 0;  // host files created so far
    unsigned long started_process = 0;
    unsigned struck_file = 0;
    unsigned load_error_mode = 0;
#if defined(_WIN32)
    PosixRemoval posix_removal = PosixRemoval::AsTheSystemHasIt;
    int removal_class = 0;
    unsigned long removal_flags = 0;
#endif
    DWORD create_error = ERROR_FILE_NOT_FOUND;  // a failed CreateFileW's last error
    WriteTarget shortened = WriteTarget::None;
    unsigned long write_most = 0;
#if defined(_WIN32)
    unsigned system_folder_needs = 0;
#else
    std::u16string short_name;  // the 8.3 name that leads to long_name, or none
    std::u16string long_name;
    bool statx_before_linux_5_8 = false;
    bool without_proc = false;
#endif
};

Faults faults;

std::size_t IndexOf(PlatformCall call) {
    return static_cast<std::size_t>(call);
}

bool IsFailure(const Armed& one) {
    return one.signal == 0 && one.act == nullptr;
}

// What is armed for this use of the call, a failure or not, if anything is.
Armed* ArmedFor(PlatformCall call, bool failure) {
    const unsigned use = faults.uses[IndexOf(call)];
    for (std::size_t i = 0; i < faults.armed_count; ++i) {
        Armed& one = faults.armed[i];
        if (!one.struck && one.call == call && one.nth == use && IsFailure(one) == failure) return &one;
    }
    return nullptr;
}

// Counts the use and tells whether it is one to fail.
bool Strikes(PlatformCall call) {
    ++faults.uses[IndexOf(call)];
    Armed* fault = ArmedFor(call, true);
    if (fault == nullptr) return false;
    fault->struck = true;
    faults.struck_file = faults.created;
    return true;
}

// After the call has done its work: raises the armed signal, or does what
// is armed, if this was its use.
void Signals(PlatformCall call) {
    Armed* after = ArmedFor(call, false);
    if (after == nullptr) return;
    after->struck = true;
    if (after->act != nullptr)
        after->act();
    else
        (void)raise(after->signal);
}

#if defined(_WIN32)
// A host path as POSIX names it.
std::string PathText(LPCWSTR path) {
    std::string text;
    for (; path != nullptr && *path != 0; ++path) text += *path == L'\\' ? '/' : static_cast<char>(*path);
    return text;
}
#else
std::string PathText(LPCWSTR path) {
    const std::optional<std::string> text = host_posix::HostPathToUtf8(path);
    return text ? *text : std::string();
}
#endif

// What a call does beside its work or its failure, for the calls that do more.
struct NoExtras {
    template <typename... Args>
    static void Before(Args...) {}
    // The call's work.
    template <typename Real, typename... Args>
    static auto Work(Real real, Args... args) {
        return real(args...);
    }
    // What the caller gets in place of the call's own result.
    template <typename Result, typename... Args>
    static Result Answer(Result result, Args...) {
        return result;
    }
    template <typename Result, typename... Args>
    static void After(Result, Args...) {}
    template <typename... Args>
    static void OnFailure(Args...) {}
};

template <PlatformCall call>
struct Extras : NoExtras {};

#if !defined(_WIN32)
bool SameAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// The path as a volume that keeps the one 8.3 name (AnswerShortName) reads
// it: one that ends in the short name leads to the long-named file.
std::u16string AsTheVolumeReadsIt(LPCWSTR lpFileName) {
    std::u16string path(lpFileName);
    if (faults.short_name.empty()) return path;
    const std::size_t slash = path.find_last_of(u'\\');
    const std::size_t name_start = slash == std::u16string::npos ? 0 : slash + 1;
    const std::u16string_view name = std::u16string_view(path).substr(name_start);
    if (SameAsciiNoCase(name, faults.short_name)) path = path.substr(0, name_start) + faults.long_name;
    return path;
}
#endif

template <>
struct Extras<PlatformCall::CreateFileW> : NoExtras {
#if !defined(_WIN32)
    // An open of the short name opens the long-named file, and a new file of
    // that name is never made, as on a volume that keeps 8.3 names.
    template <typename Real>
    static HANDLE Work(Real real, LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
        if (lpFileName == nullptr)
            return real(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                        dwFlagsAndAttributes, hTemplateFile);
        const std::u16string path = AsTheVolumeReadsIt(lpFileName);
        return real(path.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                    dwFlagsAndAttributes, hTemplateFile);
    }
#endif
    // Counts the host files opened to write, not only asked about.
    static void After(HANDLE file, LPCWSTR, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                      HANDLE) {
        if (file != INVALID_HANDLE_VALUE && dwDesiredAccess == GENERIC_WRITE) ++faults.created;
    }
    static void OnFailure(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
        SetLastError(faults.create_error);
    }
};

template <>
struct Extras<PlatformCall::CreateProcessW> : NoExtras {
    // Notes the program started, which a test may look for afterwards.
    static void After(BOOL started, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                      DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation) {
        if (started != FALSE && lpProcessInformation != nullptr)
            faults.started_process = lpProcessInformation->dwProcessId;
    }
};

// The bytes a write to the target takes: all, or what ShortenWrites allows.
std::size_t BytesTaken(WriteTarget target, std::size_t count) {
    if (faults.shortened != target || count < faults.write_most) return count;
    return faults.write_most;
}

bool IsStandardOutput(HANDLE file) {
#if defined(_WIN32)
    return file == GetStdHandle(STD_OUTPUT_HANDLE) || file == GetStdHandle(STD_ERROR_HANDLE);
#else
    (void)file;
    return false;
#endif
}

template <>
struct Extras<PlatformCall::WriteFile> : NoExtras {
    template <typename Real>
    static BOOL Work(Real real, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                     LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
        const WriteTarget target =
            IsStandardOutput(hFile) ? WriteTarget::StandardOutput : WriteTarget::HostFiles;
        const auto taken = static_cast<DWORD>(BytesTaken(target, nNumberOfBytesToWrite));
        if (taken == 0 && nNumberOfBytesToWrite != 0) {
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
            return TRUE;
        }
        return real(hFile, lpBuffer, taken, lpNumberOfBytesWritten, lpOverlapped);
    }
    static void OnFailure(HANDLE, LPCVOID, DWORD, LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
        if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    }
};

#if !defined(_WIN32)
// A search for the short name finds the long-named file, and every search
// that finds that file reports its short name, as on a volume that keeps 8.3
// names (AnswerShortName).
template <>
struct Extras<PlatformCall::FindFirstFileW> : NoExtras {
    template <typename Real>
    static HANDLE Work(Real real, LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
        if (faults.short_name.empty() || lpFileName == nullptr) return real(lpFileName, lpFindFileData);
        const std::u16string path = AsTheVolumeReadsIt(lpFileName);
        HANDLE found = real(path.c_str(), lpFindFileData);
        if (found != INVALID_HANDLE_VALUE &&
            std::u16string_view(lpFindFileData->cFileName) == std::u16string_view(faults.long_name)) {
            std::u16string upper = faults.short_name;
            for (char16_t& unit : upper)
                if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
            std::copy(upper.begin(), upper.end(), lpFindFileData->cAlternateFileName);
            lpFindFileData->cAlternateFileName[upper.size()] = 0;
        }
        return found;
    }
};
#endif

template <>
struct Extras<PlatformCall::DeleteFileW> : NoExtras {
    // As a file that cannot be removed (read-only, or held open by another
    // program without sharing its deletion) fails.
    static void OnFailure(LPCWSTR lpFileName) {
        faults.path = PathText(lpFileName);
        SetLastError(ERROR_ACCESS_DENIED);
    }
};

#if defined(_WIN32)
extern "C" decltype(&GetProcAddress) real_GetProcAddress __asm__("___real__imp__GetProcAddress@8");

// The lookup of SetFileInformationByHandle answered with this stand-in: it
// notes what it was asked, and refuses, as Windows before 10 1607 or FAT
// does, or removes the file as a deletion on close does (Wine has no POSIX
// semantics), and the name goes as the removal closes its handle.
BOOL WINAPI StandInSetFileInformation(HANDLE file, int information_class, LPVOID information, DWORD size) {
    faults.removal_class = information_class;
    faults.removal_flags = size >= sizeof(DWORD) ? *static_cast<const DWORD*>(information) : 0;
    if (faults.posix_removal == PosixRemoval::Refused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Found past the seam, and with the class and record as Microsoft
    // documents them, as the XP headers have neither.
    using SetFileInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    const auto real = reinterpret_cast<SetFileInformationCall>(reinterpret_cast<void (*)()>(
        real_GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle")));
    if (real == nullptr) return FALSE;
    constexpr int kFileDispositionInfo = 4;
    struct {
        BOOLEAN delete_file;
    } on_close = {TRUE};
    return real(file, kFileDispositionInfo, &on_close, sizeof on_close);
}

template <>
struct Extras<PlatformCall::GetProcAddress> : NoExtras {
    static FARPROC Answer(FARPROC found, HMODULE, LPCSTR name) {
        const bool asked = faults.posix_removal != PosixRemoval::AsTheSystemHasIt &&
                           reinterpret_cast<UINT_PTR>(name) > 0xFFFF &&
                           std::string(name) == "SetFileInformationByHandle";
        return asked ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(StandInSetFileInformation))
                     : found;
    }
};

template <>
struct Extras<PlatformCall::GetSystemDirectoryW> : NoExtras {
    // A folder of the length asked for, where the buffer holds it with its
    // end; else only the size it takes, as for a buffer too small.
    template <typename Real>
    static UINT Work(Real real, LPWSTR lpBuffer, UINT uSize) {
        const UINT needs = faults.system_folder_needs;
        if (needs == 0) return real(lpBuffer, uSize);
        if (needs >= uSize) return needs;
        for (UINT i = 0; i < needs; ++i) lpBuffer[i] = i == 0 ? L'C' : i == 1 ? L':' : i == 2 ? L'\\' : L'w';
        lpBuffer[needs] = 0;
        return needs;
    }
};

template <>
struct Extras<PlatformCall::LoadLibraryExW> : NoExtras {
    // Asked by setting it, as XP has no GetErrorMode.
    static void Before(LPCWSTR, HANDLE, DWORD) {
        faults.load_error_mode = SetErrorMode(0);
        (void)SetErrorMode(faults.load_error_mode);
    }
};
#else
template <>
struct Extras<PlatformCall::close> : NoExtras {
    // As a write-back that fails at the close reports itself.
    static void OnFailure(int) { errno = EIO; }
};

// As Linux before 5.8 answers (AnswerStatxAsBeforeLinux58); a statx that
// fails is one whose file system could not answer.
template <>
struct Extras<PlatformCall::statx> : NoExtras {
    static int Answer(int result, int, const char*, int, unsigned, struct statx* buffer) {
        if (result == 0 && buffer != nullptr && faults.statx_before_linux_5_8) {
            buffer->stx_attributes_mask &= ~static_cast<std::uint64_t>(STATX_ATTR_MOUNT_ROOT);
            buffer->stx_attributes &= ~static_cast<std::uint64_t>(STATX_ATTR_MOUNT_ROOT);
            buffer->stx_mask &= ~STATX_MNT_ID;
            buffer->stx_mnt_id = 0;
        }
        return result;
    }
    static void OnFailure(int, const char*, int, unsigned, struct statx*) { errno = EIO; }
};

// Nothing below /proc where it is not mounted (AnswerWithoutProc).
template <>
struct Extras<PlatformCall::open> : NoExtras {
    template <typename Real>
    static int Work(Real real, const char* path, int flags, unsigned mode) {
        if (faults.without_proc && path != nullptr && std::string_view(path).starts_with("/proc/")) {
            errno = ENOENT;
            return -1;
        }
        return real(path, flags, mode);
    }
    static void OnFailure(const char*, int, unsigned) { errno = EIO; }
};

template <>
struct Extras<PlatformCall::write> : NoExtras {
    template <typename Real>
    static ssize_t Work(Real real, int fd, const void* buffer, std::size_t count) {
        const std::size_t taken =
            fd == STDOUT_FILENO ? BytesTaken(WriteTarget::StandardOutput, count) : count;
        if (taken == 0 && count != 0) return 0;
        return real(fd, buffer, taken);
    }
    static void OnFailure(int, const void*, std::size_t) { errno = EIO; }
};
#endif

// A call through the seam: counted, and failed as its row says, or its work
// done and a signal raised after it.
template <PlatformCall call, typename Result, typename... Args>
Result Through(Result(WINAPI* real)(Args...), std::type_identity_t<Args>... args) {
    using Call = Row<call>;
    static_assert(sizeof...(Args) == Call::kParameters, "the row counts the call's parameters");
    Extras<call>::Before(args...);
    if constexpr (Call::kFailure == Failure::Instead) {
        if (Strikes(call)) {
            Extras<call>::OnFailure(args...);
            return static_cast<Result>(Call::Failed());
        }
        const Result result = Extras<call>::Answer(Extras<call>::Work(real, args...), args...);
        Extras<call>::After(result, args...);
        Signals(call);
        return result;
    } else {
        const Result result = Extras<call>::Work(real, args...);
        Extras<call>::After(result, args...);
        const bool fails = Strikes(call);
        Signals(call);
        if (!fails) return result;
        Extras<call>::OnFailure(args...);
        return static_cast<Result>(Call::Failed());
    }
}

}  // namespace

const char* PlatformCallName(PlatformCall call) {
    return kCallNames[IndexOf(call)];
}

void FailPlatformCallAt(PlatformCall call, unsigned nth) {
    faults = Faults{};
    AlsoFailPlatformCallAt(call, nth);
}

namespace {

void Arm(const Armed& one) {
    if (faults.armed_count == kMostFaults) std::abort();
    faults.armed[faults.armed_count++] = one;
}

}  // namespace

void AlsoFailPlatformCallAt(PlatformCall call, unsigned nth) {
    Arm({call, nth, false});
}

void RaiseSignalAfterPlatformCall(PlatformCall call, unsigned nth, int signal) {
    faults = Faults{};
    AlsoRaiseSignalAfterPlatformCall(call, nth, signal);
}

void AlsoRaiseSignalAfterPlatformCall(PlatformCall call, unsigned nth, int signal) {
    Arm({call, nth, false, signal});
}

void AlsoActAfterPlatformCall(PlatformCall call, unsigned nth, void (*act)()) {
    Arm({call, nth, false, 0, act});
}

void FailCreatesWithError(unsigned long error) {
    faults.create_error = static_cast<DWORD>(error);
}

void MoveArmedFaultsPast(const std::function<void()>& stage) {
    const Faults armed = faults;
    faults = Faults{};
    stage();
    const std::array<unsigned, kCallCount> uses = faults.uses;
    faults = armed;
    for (std::size_t i = 0; i < faults.armed_count; ++i)
        faults.armed[i].nth += uses[IndexOf(faults.armed[i].call)];
}

void ClearPlatformFaults() {
    faults = Faults{};
}

unsigned PlatformCallUses(PlatformCall call) {
    return faults.uses[IndexOf(call)];
}

bool PlatformFaultStruck() {
    if (faults.armed_count == 0) return false;
    for (std::size_t i = 0; i < faults.armed_count; ++i)
        if (!faults.armed[i].struck) return false;
    return true;
}

std::string PlatformFaultPath() {
    return faults.path;
}

unsigned long PlatformStartedProcessId() {
    return faults.started_process;
}

unsigned PlatformFaultHostFile() {
    return faults.struck_file;
}

#if !defined(_WIN32)
void AnswerShortName(std::u16string short_name, std::u16string long_name) {
    faults.short_name = std::move(short_name);
    faults.long_name = std::move(long_name);
}
#endif

#if !defined(_WIN32)
void AnswerStatxAsBeforeLinux58() {
    faults.statx_before_linux_5_8 = true;
}

void AnswerWithoutProc() {
    faults.without_proc = true;
}
#endif

void ShortenWrites(WriteTarget target, unsigned long most) {
    faults.shortened = target;
    faults.write_most = most;
}

#if defined(_WIN32)
void AnswerSystemFolderNeeding(unsigned units) {
    faults.system_folder_needs = units;
}

unsigned PlatformLoadErrorMode() {
    return faults.load_error_mode;
}

void StandInForPosixRemoval(PosixRemoval answer) {
    faults.posix_removal = answer;
}

int PosixRemovalClass() {
    return faults.removal_class;
}

unsigned long PosixRemovalFlags() {
    return faults.removal_flags;
}
#endif

}  // namespace testing_support

// The wrappers, one per row, under the names the linker's --wrap gives them.
using testing_support::PlatformCall;
using testing_support::Through;
#if defined(_WIN32)
namespace {

// MinGW calls a system function through its import slot, __imp__name@bytes,
// which --wrap can reach; the wrapper is a slot that leads through the seam.
template <PlatformCall call, auto* slot, typename Function = std::remove_cvref_t<decltype(*slot)>>
struct ImportThroughSeam;

template <PlatformCall call, auto* slot, typename Result, typename... Args>
struct ImportThroughSeam<call, slot, Result(WINAPI*)(Args...)> {
    static_assert((((sizeof(Args) + 3) / 4 * 4) + ... + 0) == 4 * testing_support::Row<call>::kParameters,
                  "the import's name counts four bytes a parameter");
    static Result WINAPI Call(Args... args) { return Through<call>(*slot, args...); }
};

}  // namespace

// The bytes of the parameters, as the import's name gives them.
#define SEAM_STACK_BYTES_0 "0"
#define SEAM_STACK_BYTES_1 "4"
#define SEAM_STACK_BYTES_2 "8"
#define SEAM_STACK_BYTES_3 "12"
#define SEAM_STACK_BYTES_4 "16"
#define SEAM_STACK_BYTES_5 "20"
#define SEAM_STACK_BYTES_6 "24"
#define SEAM_STACK_BYTES_7 "28"
#define SEAM_STACK_BYTES_8 "32"
#define SEAM_STACK_BYTES_9 "36"
#define SEAM_STACK_BYTES_10 "40"

#define SEAM_ROW(name, parameters, failure, failed)                                                       \
    extern "C" {                                                                                          \
    extern decltype(&name) real_##name __asm__("___real__imp__" #name "@" SEAM_STACK_BYTES_##parameters); \
    decltype(&name) wrap_##name __asm__("___wrap__imp__" #name "@" SEAM_STACK_BYTES_##parameters) =       \
        &ImportThroughSeam<PlatformCall::name, &real_##name>::Call;                                       \
    }
#include "tests/support/platform_calls.def"
#undef SEAM_ROW
#else
// The C library marks some of its calls (write) to have their results used;
// the types the wrappers are spelt with carry no such mark, nor need one.
#pragma GCC diagnostic ignored "-Wignored-attributes"
namespace {

template <typename Function>
struct Signature;

// Whether the C library marks the call as throwing nothing changes nothing here.
template <typename Result, bool kNothrow, typename... Args>
struct Signature<Result (*)(Args...) noexcept(kNothrow)> {
    using ResultType = Result;
    template <std::size_t k>
    using Parameter = std::tuple_element_t<k, std::tuple<Args...>>;
};

// A call with a variable tail (open) is wrapped as a function of its fixed
// parameters and the one its tail may hold (open's mode), as the unsigned int
// it is promoted to; the wrapper takes what the caller left in its place. The
// Linux ABIs of x86-64 and AArch64 pass a variable argument where a fixed one
// of its type goes, and the C library reads the mode only where the flags ask
// for one.
template <typename Result, bool kNothrow, typename... Args>
struct Signature<Result (*)(Args..., ...) noexcept(kNothrow)> {
    using ResultType = Result;
    template <std::size_t k>
    using Parameter = std::tuple_element_t<k, std::tuple<Args..., unsigned>>;
};

// The call past the seam, made as its own declaration has it.
template <typename Real, typename... Args>
auto CallPast(Real real, Args... args) {
    return real(args...);
}

template <typename Function>
using ResultOf = typename Signature<Function>::ResultType;
template <typename Function, std::size_t k>
using ParameterOf = typename Signature<Function>::template Parameter<k>;

}  // namespace

// A wrapper is a function of the call's own parameters, so the row's count
// of them spells its parameter list out.
#define SEAM_PARAMETERS_0(f)
#define SEAM_PARAMETERS_1(f) ParameterOf<f, 0> a0
#define SEAM_PARAMETERS_2(f) SEAM_PARAMETERS_1(f), ParameterOf<f, 1> a1
#define SEAM_PARAMETERS_3(f) SEAM_PARAMETERS_2(f), ParameterOf<f, 2> a2
#define SEAM_PARAMETERS_4(f) SEAM_PARAMETERS_3(f), ParameterOf<f, 3> a3
#define SEAM_PARAMETERS_5(f) SEAM_PARAMETERS_4(f), ParameterOf<f, 4> a4
#define SEAM_PARAMETERS_6(f) SEAM_PARAMETERS_5(f), ParameterOf<f, 5> a5
#define SEAM_PARAMETERS_7(f) SEAM_PARAMETERS_6(f), ParameterOf<f, 6> a6
#define SEAM_PARAMETERS_8(f) SEAM_PARAMETERS_7(f), ParameterOf<f, 7> a7
#define SEAM_PARAMETERS_9(f) SEAM_PARAMETERS_8(f), ParameterOf<f, 8> a8
#define SEAM_PARAMETERS_10(f) SEAM_PARAMETERS_9(f), ParameterOf<f, 9> a9
#define SEAM_ARGUMENTS_0
#define SEAM_ARGUMENTS_1 , a0
#define SEAM_ARGUMENTS_2 SEAM_ARGUMENTS_1, a1
#define SEAM_ARGUMENTS_3 SEAM_ARGUMENTS_2, a2
#define SEAM_ARGUMENTS_4 SEAM_ARGUMENTS_3, a3
#define SEAM_ARGUMENTS_5 SEAM_ARGUMENTS_4, a4
#define SEAM_ARGUMENTS_6 SEAM_ARGUMENTS_5, a5
#define SEAM_ARGUMENTS_7 SEAM_ARGUMENTS_6, a6
#define SEAM_ARGUMENTS_8 SEAM_ARGUMENTS_7, a7
#define SEAM_ARGUMENTS_9 SEAM_ARGUMENTS_8, a8
#define SEAM_ARGUMENTS_10 SEAM_ARGUMENTS_9, a9

#define SEAM_ROW(name, parameters, failure, failed)                                                     \
    extern "C" decltype(name) __real_##name;                                                            \
    namespace {                                                                                         \
    ResultOf<decltype(&name)> Real_##name(SEAM_PARAMETERS_##parameters(decltype(&name))) {              \
        return CallPast(&__real_##name SEAM_ARGUMENTS_##parameters);                                    \
    }                                                                                                   \
    }                                                                                                   \
    extern "C" ResultOf<decltype(&name)> __wrap_##name(SEAM_PARAMETERS_##parameters(decltype(&name))) { \
        return Through<PlatformCall::name>(&Real_##name SEAM_ARGUMENTS_##parameters);                   \
    }
#include "tests/support/platform_calls.def"
#undef SEAM_ROW
#endif

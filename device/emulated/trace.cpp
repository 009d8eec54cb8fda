#include "device/emulated/trace.h"

#include <cstdlib>
#include <initializer_list>

#include "host/utf16.h"

namespace emulated {

namespace {

std::string Call(Operation operation, std::initializer_list<std::string> arguments) {
    std::string line(kLineLayouts[static_cast<std::size_t>(operation)].name);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += argument;
    }
    return line;
}

}  // namespace

void Trace::Restart() {
    file_.reset();
    const char* name = std::getenv("MODCOLLECT_DEVICE_TRACE");
    if (name == nullptr || *name == '\0') return;
    file_.reset(std::fopen(name, "wb"));
    if (!file_) (void)std::fprintf(stderr, "modcollect device: cannot write the trace %s\n", name);
}

void Trace::Write(const std::string& line) {
    (void)std::fputs(line.c_str(), file_.get());
    (void)std::fputc('\n', file_.get());
    (void)std::fflush(file_.get());
}

std::string InitCall() {
    return Call(Operation::CeRapiInit, {});
}

std::string InitExCall() {
    return Call(Operation::CeRapiInitEx, {});
}

std::string AttemptEndedCall() {
    return Call(Operation::AttemptEnded, {});
}

std::string UninitCall() {
    return Call(Operation::CeRapiUninit, {});
}

std::string FindAllFilesCall(std::u16string_view pattern, std::uint32_t flags) {
    return Call(Operation::CeFindAllFiles, {TraceText(pattern), Hex(flags)});
}

std::string FreeBufferCall() {
    return Call(Operation::CeRapiFreeBuffer, {});
}

std::string CreateFileCall(std::u16string_view path, std::uint32_t access, std::uint32_t sharing,
                           std::uint32_t disposition, std::uint32_t attributes) {
    return Call(Operation::CeCreateFile,
                {TraceText(path), Hex(access), Hex(sharing), Hex(disposition), Hex(attributes)});
}

std::string ReadFileCall(std::uintptr_t handle, std::uint32_t request) {
    return Call(Operation::CeReadFile, {HandleText(handle), std::to_string(request)});
}

std::string CloseHandleCall(std::uintptr_t handle) {
    return Call(Operation::CeCloseHandle, {HandleText(handle)});
}

std::string Answered(const std::string& call, std::string_view answer) {
    std::string line = call;
    line += kAnswerMark;
    line += answer;
    return line;
}

std::string StatusText(std::int32_t result) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string HandleText(std::uintptr_t handle) {
    const auto value = static_cast<std::uint64_t>(handle);
    const auto as_signed = static_cast<std::int64_t>(static_cast<std::intptr_t>(handle));
    const bool fits32 = value <= 0xFFFFFFFFU || (as_signed < 0 && as_signed >= INT32_MIN);
    char text[24];
    (void)std::snprintf(text, sizeof text, "h%llu",
                        static_cast<unsigned long long>(fits32 ? value & 0xFFFFFFFFU : value));
    return text;
}

std::string TraceText(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    char escape[8];
    utf16::ForEachPoint(
        units,
        [&](char32_t point) {
            if (point == u'%') {
                out += "%25";
            } else if (point < 0x20) {
                (void)std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(point));
                out += escape;
            } else {
                utf16::AppendUtf8(out, point);
            }
        },
        [&](char32_t unit) {
            (void)std::snprintf(escape, sizeof escape, "%%u%04X", static_cast<unsigned>(unit));
            out += escape;
        });
    return out;
}

}  // namespace emulated

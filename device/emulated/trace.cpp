#include "device/emulated/trace.h"

#include <cstdlib>

namespace emulated {

void Trace::Restart() {
    file_.reset();
    const char* name = std::getenv("MODCOLLECT_DEVICE_TRACE");
    if (name == nullptr || *name == '\0') return;
    file_.reset(std::fopen(name, "wb"));
    if (!file_) (void)std::fprintf(stderr, "modcollect device: cannot write the trace %s\n", name);
}

void Trace::Line(const std::string& text) {
    if (!file_) return;
    (void)std::fputs(text.c_str(), file_.get());
    (void)std::fputc('\n', file_.get());
    (void)std::fflush(file_.get());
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

}  // namespace emulated

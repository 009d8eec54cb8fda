// The device's trace read back, for the tests in process; the scripts read it
// through trace_lines.py beside this. The lines' layouts are the ones the
// device writes them by (device/emulated/trace.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/emulated/trace.h"

namespace testing_support {

// A line read back, its parts as the trace spells them.
struct TracedCall {
    emulated::Operation operation{};
    // The listing's pattern or the opened path, as emulated::TraceText spells it.
    std::string path;
    // The other arguments in their order (flags; access, sharing,
    // disposition, attributes; handle and request; handle).
    std::vector<std::string> arguments;
    std::optional<std::string> answer;
};

// No call when the line is not one of the layouts of the trace with its arguments.
std::optional<TracedCall> ParseTraceLine(std::string_view line);

}  // namespace testing_support

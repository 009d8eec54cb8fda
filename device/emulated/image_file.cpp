/*
 * Turns how the host's read ended into the caller's answer: nothing for a whole read, otherwise a
 * refusal that names the image.
 */
#include "device/emulated/image_file.h"

namespace emulated {

std::optional<std::string> ReadImageFile(const std::filesystem::path& where, const std::string& name,
                                         std::string& text) {
    // Chunks that AppendChunks added before a failure stay in text, so it is complete only when
    // nothing is returned.
    const HostFileRead read = ReadRegularHostFile(where, kMaxImageBytes, text);
    switch (read.outcome) {
        case HostFileRead::Outcome::Whole:
            return std::nullopt;
        case HostFileRead::Outcome::Failed:
            return "cannot read the image " + name + ": " + read.why;
        case HostFileRead::Outcome::Irregular:
            return name + " is " + read.why + ", so it is not read as an image";
        // Answered after the switch, so the function ends in a return whatever the outcome.
        case HostFileRead::Outcome::TooLarge:
            break;
    }
    return "the image " + name + " is larger than " + std::to_string(kMaxImageBytes) + " bytes (" +
           std::to_string(kMaxImageMebibytes) + " MiB), the most an image may take";
}

}  // namespace emulated

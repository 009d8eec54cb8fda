#include "device/emulated/image_file.h"

namespace emulated {

std::string TooLarge(const std::string& name) {
    return "the image " + name + " is larger than " + std::to_string(kMaxImageBytes) +
           " bytes (64 MiB), the most an image may take";
}

}  // namespace emulated

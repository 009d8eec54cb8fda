#include "device/emulated/device.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "device/emulated/folder.h"
#include "device/emulated/image.h"
#include "device/emulated/text.h"

namespace emulated {

namespace {

namespace fs = std::filesystem;

// Returns E_FAIL so a caller can say `return Complain(...)`.
std::int32_t Complain(std::string why) {
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    (void)std::fprintf(stderr, "modcollect device: %s\n", why.c_str());
    return E_FAIL;
}

long long ReadLatency() {
    const char* text = std::getenv("MODCOLLECT_DEVICE_LATENCY_US");
    if (text == nullptr) return 0;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value <= 0) return 0;
    return value;
}

// One call over the link: its answer leaves the latency after the call came
// in, never sooner. The device's own work falls within that time, as it does
// on a real link, so a run's time is its round trips and the tool's own work.
class RoundTrip {
public:
    explicit RoundTrip(long long latency_us) {
        if (latency_us > 0) until_ = std::chrono::steady_clock::now() + std::chrono::microseconds(latency_us);
    }
    ~RoundTrip() {
        // Spun out on the monotonic clock: sleeping would overshoot by far more
        // than a round trip lasts.
        while (std::chrono::steady_clock::now() < until_) {
        }
    }
    RoundTrip(const RoundTrip&) = delete;
    RoundTrip& operator=(const RoundTrip&) = delete;

private:
    std::chrono::steady_clock::time_point until_{};
};

// The largest image read. The tests' largest images (the stress run's device
// of 100,000 entries) take under 4 MiB of text; sixteen times that leaves room
// for any device a test could want, and keeps what a wrong file can make the
// reader hold, with the parsed tree several times the text, within a test
// machine's memory.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{64} << 20;

std::string TooLarge(const std::string& name) {
    return "the image " + name + " is larger than " + std::to_string(kMaxImageBytes) +
           " bytes (64 MiB), the most an image may take";
}

#if defined(_WIN32)

// Only a file on a disk is read: a pipe or a device could keep the read waiting
// or feed it for ever.
std::optional<std::string> ReadImage(const fs::path& where, const std::string& name, std::string& text) {
    const HANDLE file = CreateFileW(where.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
    std::optional<std::string> refusal;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        refusal = name + " is not a regular file, so it is not read as an image";
    } else if (!GetFileSizeEx(file, &size)) {
        refusal = "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
    } else if (static_cast<std::uint64_t>(size.QuadPart) > kMaxImageBytes) {
        refusal = TooLarge(name);
    } else {
        char chunk[65536];
        DWORD got = 0;
        while (!refusal) {
            if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr))
                refusal =
                    "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
            else if (got == 0)
                break;
            else if (text.size() + got > kMaxImageBytes)
                refusal = TooLarge(name);
            else
                text.append(chunk, got);
        }
    }
    (void)CloseHandle(file);
    return refusal;
}

#else

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Only a regular file is read: a FIFO would keep the open or the read waiting
// for a writer, and a device such as /dev/zero would feed the read for ever.
// The open does not wait, so that what opened can be looked at first.
std::optional<std::string> ReadImage(const fs::path& where, const std::string& name, std::string& text) {
    int fd;
    do {
        fd = open(where.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "cannot read the image " + name + ": " + std::strerror(errno);
    std::optional<std::string> refusal;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        refusal = "cannot read the image " + name + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = name + " is " + KindOf(info.st_mode) + ", so it is not read as an image";
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
        refusal = TooLarge(name);
    } else {
        // A file that grows meanwhile is held to the same limit.
        char chunk[65536];
        while (!refusal) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                refusal = "cannot read the image " + name + ": " + std::strerror(errno);
            else if (got == 0)
                break;
            else if (text.size() + static_cast<std::size_t>(got) > kMaxImageBytes)
                refusal = TooLarge(name);
            else
                text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    (void)close(fd);
    return refusal;
}

#endif

// A null text is traced as an empty one.
std::u16string_view DeviceText(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, UnitLength(text));
}

}  // namespace

Device& ProcessDevice() {
    static Device device;
    return device;
}

void Device::Disconnect() {
    connected_ = false;
    listings_.clear();
    files_.clear();
    tree_.reset();
    handed_out_ = 0;
}

std::int32_t Device::Init() {
    Disconnect();
    trace_.Restart();
    latency_us_ = ReadLatency();
    const RoundTrip trip(latency_us_);
    const std::int32_t result = Attach();
    connected_ = tree_ != nullptr && result >= 0;
    if (!connected_) tree_.reset();
    trace_.Line(Answered(InitCall(), StatusText(result)));
    return result;
}

std::int32_t Device::Attach() {
    const char* name = std::getenv("MODCOLLECT_DEVICE");
    if (name == nullptr || *name == '\0') return E_FAIL;
    const fs::path where(name);
    std::error_code error;
    const fs::file_status status = fs::status(where, error);
    if (status.type() == fs::file_type::not_found) return Complain(std::string(name) + " does not exist");
    if (error) return Complain("cannot reach " + std::string(name) + ": " + error.message());

    if (status.type() == fs::file_type::directory) {
        const fs::path root = fs::absolute(where, error);
        if (!error) fs::directory_iterator probe(root, error);
        if (error) return Complain("cannot read the folder " + std::string(name) + ": " + error.message());
        std::string refusal;
        tree_ = MakeFolderTree(root, refusal);
        if (!tree_) return Complain("the folder " + std::string(name) + " " + refusal);
        return S_OK;
    }

    std::string text;
    if (auto refusal = ReadImage(where, name, text)) return Complain(std::move(*refusal));
    try {
        DeviceImage image = ParseImage(text);
        const std::int32_t connect = image.connect;
        tree_ = MakeImageTree(std::move(image));
        return connect;
    } catch (const ImageError& malformed) {
        return Complain("malformed image " + std::string(name) + ": " + malformed.what());
    }
}

std::int32_t Device::Uninit() {
    const RoundTrip trip(latency_us_);
    if (!connected_) {
        trace_.Line(Answered(UninitCall(), kNotConnected));
        return E_FAIL;
    }
    Disconnect();
    trace_.Line(UninitCall());
    return S_OK;
}

bool Device::FindAllFiles(const char16_t* pattern, std::uint32_t flags, std::uint32_t* count,
                          CE_FIND_DATA** array) {
    const RoundTrip trip(latency_us_);
    const std::string call = FindAllFilesCall(DeviceText(pattern), flags);
    if (count != nullptr) *count = 0;
    if (array != nullptr) *array = nullptr;
    if (!connected_) {
        trace_.Line(Answered(call, kNotConnected));
        return false;
    }
    std::vector<ListedEntry> entries;
    if (pattern == nullptr || count == nullptr || array == nullptr ||
        !tree_->List(std::u16string_view(pattern, UnitLength(pattern)), entries)) {
        trace_.Line(Answered(call, kFailed));
        return false;
    }
    if (!entries.empty()) {
        std::unique_ptr<CE_FIND_DATA[]> records(new CE_FIND_DATA[entries.size()]());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            records[i].dwFileAttributes = entries[i].attributes;
            const std::u16string& name = entries[i].name;
            for (std::size_t k = 0; k < name.size(); ++k)
                records[i].cFileName[k] = static_cast<WCHAR>(name[k]);
        }
        *array = records.get();
        (void)listings_.emplace(records.get(), std::move(records));
    }
    *count = static_cast<std::uint32_t>(entries.size());
    trace_.Line(Answered(call, std::to_string(entries.size())));
    return true;
}

std::int32_t Device::FreeBuffer(const void* buffer) {
    if (!connected_) {
        trace_.Line(Answered(FreeBufferCall(), kNotConnected));
        return E_FAIL;
    }
    if (buffer == nullptr || listings_.erase(buffer) == 0) {
        trace_.Line(Answered(FreeBufferCall(), kInvalidBuffer));
        return E_FAIL;
    }
    trace_.Line(FreeBufferCall());
    return S_OK;
}

std::uintptr_t Device::Open(const char16_t* path, std::uint32_t access, std::uint32_t sharing,
                            std::uint32_t disposition, std::uint32_t attributes) {
    const RoundTrip trip(latency_us_);
    const std::string call = CreateFileCall(DeviceText(path), access, sharing, disposition, attributes);
    if (!connected_) {
        trace_.Line(Answered(call, kNotConnected));
        return 0;
    }
    // The device is read-only: only reads of existing files open.
    const bool reads_only = (access & GENERIC_READ) != 0 && (access & (GENERIC_WRITE | GENERIC_ALL)) == 0;
    std::unique_ptr<FileReader> reader;
    if (path != nullptr && reads_only && disposition == OPEN_EXISTING)
        reader = tree_->Open(std::u16string_view(path, UnitLength(path)));
    if (!reader) {
        trace_.Line(Answered(call, kFailed));
        return 0;
    }
    const std::uintptr_t handle = ++handed_out_;
    (void)files_.emplace(handle, std::move(reader));
    trace_.Line(Answered(call, HandleText(handle)));
    return handle;
}

bool Device::Read(std::uintptr_t handle, void* buffer, std::uint32_t request, std::uint32_t* delivered) {
    const RoundTrip trip(latency_us_);
    const std::string call = ReadFileCall(handle, request);
    if (delivered != nullptr) *delivered = 0;
    if (!connected_) {
        trace_.Line(Answered(call, kNotConnected));
        return false;
    }
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        trace_.Line(Answered(call, kInvalidHandle));
        return false;
    }
    std::uint32_t got = 0;
    if (buffer == nullptr || delivered == nullptr || !found->second->Read(buffer, request, got)) {
        trace_.Line(Answered(call, kFailed));
        return false;
    }
    *delivered = got;
    trace_.Line(Answered(call, std::to_string(got)));
    return true;
}

bool Device::Close(std::uintptr_t handle) {
    const RoundTrip trip(latency_us_);
    const std::string call = CloseHandleCall(handle);
    if (!connected_) {
        trace_.Line(Answered(call, kNotConnected));
        return false;
    }
    if (files_.erase(handle) == 0) {
        trace_.Line(Answered(call, kInvalidHandle));
        return false;
    }
    trace_.Line(call);
    return true;
}

}  // namespace emulated

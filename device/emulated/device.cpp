#include "device/emulated/device.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "device/emulated/connection_event.h"
#include "device/emulated/folder.h"
#include "device/emulated/image.h"
#include "device/emulated/image_file.h"
#include "host/utf16.h"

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

// The latest a connection may be made, in milliseconds after the request: a
// little under 25 days, more than any run waits.
constexpr std::uint32_t kLatestConnectMs = 2147483647;

// When the connection is made: so many milliseconds after the request, or
// never; a value that is neither is refused, with its line, and the
// connection then fails at once, as for a device that cannot be read.
struct ConnectionTime {
    bool refused = false;
    std::optional<std::uint32_t> after_ms = 0;  // none: never
};

ConnectionTime ReadConnectionTime() {
    const char* text = std::getenv("MODCOLLECT_DEVICE_CONNECT_MS");
    if (text == nullptr || *text == '\0') return {};
    const std::string_view value(text);
    if (value == "-1") return {false, std::nullopt};
    std::uint32_t after_ms = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, after_ms);
    if (error == std::errc() && stop == end && after_ms <= kLatestConnectMs) return {false, after_ms};
    (void)Complain("MODCOLLECT_DEVICE_CONNECT_MS is \"" + std::string(value) +
                   "\": it takes the milliseconds after the request at which the connection is made, 0 to " +
                   std::to_string(kLatestConnectMs) + ", or -1 for never");
    return {true, 0};
}

// As the real CeRapiInit waits: until the connection is made, and for a device
// that never connects, for as long as the process runs.
void WaitForConnection(std::optional<std::uint32_t> after_ms) {
    if (!after_ms) {
        for (;;) Sleep(INFINITE);
    }
    if (*after_ms > 0) Sleep(*after_ms);
}

std::uint64_t round_trips_waited = 0;

// One call over the link: its answer leaves the latency after the call came
// in, never sooner. The device's own work falls within that time, as it does
// on a real link, so a run's time is its round trips and the tool's own work.
class RoundTrip {
public:
    explicit RoundTrip(long long latency_us) {
        if (latency_us > 0) until_ = std::chrono::steady_clock::now() + std::chrono::microseconds(latency_us);
    }
    ~RoundTrip() {
        if (until_ == std::chrono::steady_clock::time_point{}) return;
        // Spun out on the monotonic clock: sleeping would overshoot by far more
        // than a round trip lasts.
        while (std::chrono::steady_clock::now() < until_) {
        }
        ++round_trips_waited;
    }
    RoundTrip(const RoundTrip&) = delete;
    RoundTrip& operator=(const RoundTrip&) = delete;

private:
    std::chrono::steady_clock::time_point until_{};
};

// A null text is traced as an empty one.
std::u16string_view DeviceText(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, TextLength(text));
}

}  // namespace

std::uint64_t RoundTripsWaited() {
    return round_trips_waited;
}

Device& ProcessDevice() {
    static Device device;
    return device;
}

void Device::Disconnect() {
    connected_ = false;
    attempt_pending_ = false;
    listings_.clear();
    files_.clear();
    tree_.reset();
    handed_out_ = 0;
}

std::int32_t Device::Init() {
    ForgetAttempt();
    Disconnect();
    trace_.Restart();
    latency_us_ = ReadLatency();
    const RoundTrip trip(latency_us_);
    const ConnectionTime when = ReadConnectionTime();
    const std::int32_t result = when.refused ? E_FAIL : Attach();
    if (!when.refused) WaitForConnection(when.after_ms);
    connected_ = tree_ != nullptr && result >= 0;
    if (!connected_) tree_.reset();
    trace_.Line([&] { return Answered(InitCall(), StatusText(result)); });
    return result;
}

std::int32_t Device::InitEx(RAPIINIT* init) {
    ForgetAttempt();
    Disconnect();
    trace_.Restart();
    latency_us_ = ReadLatency();
    const RoundTrip trip(latency_us_);
    const std::int32_t answer = BeginAttempt(init);
    trace_.Line([&] { return Answered(InitExCall(), StatusText(answer)); });
    return answer;
}

// The device is read at the request, and its answer, which the caller may
// read once the event is set, is known then; the event is set when the
// connection is made, counted from the request.
std::int32_t Device::BeginAttempt(RAPIINIT* init) {
    if (init == nullptr || init->cbSize != sizeof(RAPIINIT)) return E_INVALIDARG;
    const ConnectionTime when = ReadConnectionTime();
    attempt_event_ = NewConnectionEvent(when.after_ms);
    if (attempt_event_ == nullptr) return E_FAIL;
    attempt_result_ = when.refused ? E_FAIL : Attach();
    attempt_pending_ = true;
    init->heRapiInit = attempt_event_;
    init->hrRapiInit = attempt_result_;
    return S_OK;
}

void Device::SettleAttempt() {
    if (!attempt_pending_ || !ConnectionEventIsSet(attempt_event_)) return;
    attempt_pending_ = false;
    connected_ = tree_ != nullptr && attempt_result_ >= 0;
    if (!connected_) tree_.reset();
    trace_.Line([&] { return Answered(AttemptEndedCall(), StatusText(attempt_result_)); });
}

void Device::ForgetAttempt() {
    attempt_pending_ = false;
    if (attempt_event_ == nullptr) return;
    DropConnectionEvent(attempt_event_);
    attempt_event_ = nullptr;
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

    // Memory that runs out while the image is read is a refusal too, with its
    // line: what was taken is given back as the reading unwinds.
    try {
        std::string text;
        if (auto refusal = ReadImageFile(where, name, text)) return Complain(std::move(*refusal));
        DeviceImage image = ParseImage(text);
        const std::int32_t connect = image.connect;
        tree_ = MakeImageTree(std::move(image));
        return connect;
    } catch (const ImageError& malformed) {
        return Complain("malformed image " + std::string(name) + ": " + malformed.what());
    } catch (const std::bad_alloc&) {
        return Complain("the image " + std::string(name) +
                        " could not be read: it needs more memory than the process may take");
    }
}

std::int32_t Device::Uninit() {
    const RoundTrip trip(latency_us_);
    // Stopped before it is looked at: an event set by then was set before the
    // stop, and its connection was made.
    if (attempt_pending_) StopConnectionEvent(attempt_event_);
    SettleAttempt();
    if (attempt_pending_) {
        Disconnect();
        trace_.Line([] { return Answered(UninitCall(), kStopped); });
        return S_OK;
    }
    if (!connected_) {
        trace_.Line([] { return Answered(UninitCall(), kNotConnected); });
        return E_FAIL;
    }
    Disconnect();
    trace_.Line([] { return UninitCall(); });
    return S_OK;
}

bool Device::FindAllFiles(const char16_t* pattern, std::uint32_t flags, std::uint32_t* count,
                          CE_FIND_DATA** array) {
    const RoundTrip trip(latency_us_);
    SettleAttempt();
    const auto call = [&] { return FindAllFilesCall(DeviceText(pattern), flags); };
    if (count != nullptr) *count = 0;
    if (array != nullptr) *array = nullptr;
    if (!connected_) {
        trace_.Line([&] { return Answered(call(), kNotConnected); });
        return false;
    }
    std::vector<ListedEntry> entries;
    if (pattern == nullptr || count == nullptr || array == nullptr ||
        !tree_->List(std::u16string_view(pattern, TextLength(pattern)), entries)) {
        trace_.Line([&] { return Answered(call(), kFailed); });
        return false;
    }
    if (!entries.empty()) {
        std::unique_ptr<CE_FIND_DATA[]> records(new CE_FIND_DATA[entries.size()]());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            records[i].dwFileAttributes = entries[i].attributes;
            // A name of all MAX_PATH units fills the record and leaves it no zero.
            const std::u16string& name = entries[i].name;
            const std::size_t units = std::min<std::size_t>(name.size(), MAX_PATH);
            for (std::size_t k = 0; k < units; ++k) records[i].cFileName[k] = static_cast<WCHAR>(name[k]);
        }
        *array = records.get();
        (void)listings_.emplace(records.get(), std::move(records));
    }
    *count = static_cast<std::uint32_t>(entries.size());
    trace_.Line([&] { return Answered(call(), std::to_string(entries.size())); });
    return true;
}

std::int32_t Device::FreeBuffer(const void* buffer) {
    SettleAttempt();
    if (!connected_) {
        trace_.Line([] { return Answered(FreeBufferCall(), kNotConnected); });
        return E_FAIL;
    }
    if (buffer == nullptr || listings_.erase(buffer) == 0) {
        trace_.Line([] { return Answered(FreeBufferCall(), kInvalidBuffer); });
        return E_FAIL;
    }
    trace_.Line([] { return FreeBufferCall(); });
    return S_OK;
}

std::uintptr_t Device::Open(const char16_t* path, std::uint32_t access, std::uint32_t sharing,
                            std::uint32_t disposition, std::uint32_t attributes) {
    const RoundTrip trip(latency_us_);
    SettleAttempt();
    const auto call = [&] {
        return CreateFileCall(DeviceText(path), access, sharing, disposition, attributes);
    };
    if (!connected_) {
        trace_.Line([&] { return Answered(call(), kNotConnected); });
        return 0;
    }
    // The device is read-only: only reads of existing files open.
    const bool reads_only = (access & GENERIC_READ) != 0 && (access & (GENERIC_WRITE | GENERIC_ALL)) == 0;
    std::unique_ptr<FileReader> reader;
    if (path != nullptr && reads_only && disposition == OPEN_EXISTING)
        reader = tree_->Open(std::u16string_view(path, TextLength(path)), sharing);
    if (!reader) {
        trace_.Line([&] { return Answered(call(), kFailed); });
        return 0;
    }
    const std::uintptr_t handle = ++handed_out_;
    (void)files_.emplace(handle, std::move(reader));
    trace_.Line([&] { return Answered(call(), HandleText(handle)); });
    return handle;
}

bool Device::Read(std::uintptr_t handle, void* buffer, std::uint32_t request, std::uint32_t* delivered) {
    const RoundTrip trip(latency_us_);
    SettleAttempt();
    const auto call = [&] { return ReadFileCall(handle, request); };
    if (delivered != nullptr) *delivered = 0;
    if (!connected_) {
        trace_.Line([&] { return Answered(call(), kNotConnected); });
        return false;
    }
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        trace_.Line([&] { return Answered(call(), kInvalidHandle); });
        return false;
    }
    std::uint32_t got = 0;
    if (buffer == nullptr || delivered == nullptr || !found->second->Read(buffer, request, got)) {
        trace_.Line([&] { return Answered(call(), kFailed); });
        return false;
    }
    *delivered = got;
    trace_.Line([&] { return Answered(call(), std::to_string(got)); });
    return true;
}

bool Device::Close(std::uintptr_t handle) {
    const RoundTrip trip(latency_us_);
    SettleAttempt();
    const auto call = [&] { return CloseHandleCall(handle); };
    if (!connected_) {
        trace_.Line([&] { return Answered(call(), kNotConnected); });
        return false;
    }
    if (files_.erase(handle) == 0) {
        trace_.Line([&] { return Answered(call(), kInvalidHandle); });
        return false;
    }
    trace_.Line(call);
    return true;
}

}  // namespace emulated

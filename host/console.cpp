// Console encoding, shared by every host: plain C++, the bytes go to the
// platform's WriteStandardOutput. Nothing here buffers beyond one message, so
// each message is out before the next call returns.
#include "host/host.h"

#include <cstddef>

namespace {

// Room for the longest message the run prints, a line of the walk of two
// path texts among them; a longer text just takes more than one write.
class MessageBuffer {
public:
    explicit MessageBuffer(void (*sink)(const char*, DWORD) = WriteStandardOutput) : sink_(sink) {}
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer() { Flush(); }

    void Put(char byte) {
        if (used_ == sizeof bytes_) Flush();
        bytes_[used_++] = byte;
    }

    // A line break is CR LF on every host, so the output is the same bytes
    // whether it is read on Windows or captured elsewhere.
    void PutLineBreak() {
        Put('\r');
        Put('\n');
    }

private:
    void Flush() {
        if (used_ == 0) return;
        sink_(bytes_, static_cast<DWORD>(used_));
        used_ = 0;
    }

    void (*sink_)(const char*, DWORD);
    char bytes_[1024];
    std::size_t used_ = 0;
};

}  // namespace

void PrintWide(const WCHAR* text) {
    PrintWide({text});
}

void PrintWide(std::initializer_list<const WCHAR*> texts) {
    MessageBuffer out;
    for (const WCHAR* text : texts) {
        for (; text != nullptr && *text != 0; ++text) {
            const unsigned unit = static_cast<unsigned>(*text);
            if (unit == 0x0AU)
                out.PutLineBreak();
            else if (unit < 256U)
                out.Put(static_cast<char>(static_cast<unsigned char>(unit)));
            else
                out.Put('?');
        }
    }
}

void PrintNarrow(const char* text) {
    if (text == nullptr) return;
    MessageBuffer out;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            out.PutLineBreak();
        else
            out.Put(*text);
    }
}

void PrintErrorLine(const char* text) {
    MessageBuffer out(WriteStandardError);
    for (; *text != '\0'; ++text) out.Put(*text);
    out.PutLineBreak();
}

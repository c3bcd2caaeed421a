#include "qvio32/trace_backend.h"

namespace qvio32 {

namespace {

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

// A failed read leaves the destination undefined, so its bytes are not shown.
std::string Tail(const unsigned char* data, unsigned count, int result, bool showData) {
    return " count=" + std::to_string(count) + " data=[" + (showData ? HexBytes(data, count) : "") +
           "] -> " + std::to_string(result);
}

}  // namespace

std::string HexBytes(const unsigned char* data, unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) {
        if (i) s += ' ';
        s += Hex2(data[i]);
    }
    return s;
}

TraceBackend::TraceBackend(Backend& inner, std::FILE* out) : inner_(inner), out_(out) {}

void TraceBackend::Line(const std::string& text) {
    if (!out_) return;
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

int TraceBackend::OpenIODriver() {
    int r = inner_.OpenIODriver();
    Line("OpenIODriver -> " + std::to_string(r));
    return r;
}

int TraceBackend::FetchDeviceID(int index, unsigned char* id16) {
    int r = inner_.FetchDeviceID(index, id16);
    Line("FetchDeviceID index=" + std::to_string(index) + " id=[" + HexBytes(id16, 16) + "] -> " +
         std::to_string(r));
    return r;
}

int TraceBackend::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    int r = inner_.IOWrite(address, reg, count, data);
    Line("IOWrite        addr=" + Hex2(address) + " reg=" + Hex4(reg) + Tail(data, count, r, true));
    return r;
}

int TraceBackend::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    int r = inner_.IORead(address, reg, count, dest);
    Line("IORead         addr=" + Hex2(address) + " reg=" + Hex4(reg) + Tail(dest, count, r, r != 0));
    return r;
}

int TraceBackend::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    int r = inner_.IOWrite_Noaddr(address, count, data);
    Line("IOWrite_Noaddr addr=" + Hex2(address) + " reg=----" + Tail(data, count, r, true));
    return r;
}

int TraceBackend::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    int r = inner_.IORead_Noaddr(address, count, dest);
    Line("IORead_Noaddr  addr=" + Hex2(address) + " reg=----" + Tail(dest, count, r, r != 0));
    return r;
}

}  // namespace qvio32

#include "qvio32/replay_backend.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qvio32/trace_backend.h"

namespace qvio32 {

namespace {

// Splits "XX XX" into bytes; false on anything else.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return true;
}

bool IsWrite(const std::string& operation) {
    return operation == "IOWrite" || operation == "IOWrite_Noaddr";
}

}  // namespace

bool ReplayBackend::Load(std::istream& in, std::string& error) {
    std::string line;
    if (std::getline(in, line) && !line.empty() && line.back() == '\r') line.pop_back();
    if (!in || line != kTraceHeader) {
        error = std::string("not a Kelvaro trace (its first line is not \"") + kTraceHeader + "\")";
        return false;
    }
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto bad = [&] {
            error = "trace line " + std::to_string(number) + " is not understood: " + line;
            return false;
        };
        // The time in front, when there is one, is not replayed.
        size_t start = 0;
        if (std::isdigit(static_cast<unsigned char>(line[0]))) start = line.find(' ') + 1;
        const size_t arrow = line.rfind(" -> ");
        if (start == 0 && std::isdigit(static_cast<unsigned char>(line[0]))) return bad();
        if (arrow == std::string::npos || arrow < start) return bad();
        Record record;
        record.Line = number;
        try {
            record.Result = std::stoi(line.substr(arrow + 4));
        } catch (...) {
            return bad();
        }
        std::string body = line.substr(start, arrow - start);
        const std::string operation = body.substr(0, body.find(' '));
        const size_t open = body.find("=[");
        const size_t close = body.rfind(']');
        if (operation != "OpenIODriver") {
            if (open == std::string::npos || close == std::string::npos || close < open) return bad();
            if (!ParseHexBytes(body.substr(open + 2, close - open - 2), record.Data)) return bad();
        }
        if (operation == "OpenIODriver") {
            record.Call = operation;
        } else if (operation == "FetchDeviceID") {
            record.Call = body.substr(0, open - 3);  // "FetchDeviceID index=N"
        } else if (operation == "IOWrite" || operation == "IORead" || operation == "IOWrite_Noaddr" ||
                   operation == "IORead_Noaddr") {
            const size_t data = body.find(" data=[");
            if (data == std::string::npos) return bad();
            record.Call = body.substr(0, data);
            // A write must match its bytes too; a read hands its bytes back.
            if (IsWrite(operation)) {
                record.Call += " data=[" + body.substr(open + 2, close - open - 2) + "]";
                record.Data.clear();
            }
        } else {
            return bad();
        }
        records_.push_back(std::move(record));
    }
    return true;
}

const ReplayBackend::Record* ReplayBackend::Next(const std::string& call) {
    if (!divergence_.empty()) return nullptr;
    if (next_ < records_.size() && records_[next_].Call == call) return &records_[next_++];
    if (next_ < records_.size()) {
        divergenceLine_ = records_[next_].Line;
        divergence_ =
            "line " + std::to_string(divergenceLine_) + ": expected " + records_[next_].Call + ", got " + call;
    } else {
        divergenceLine_ = records_.empty() ? 2 : records_.back().Line + 1;
        divergence_ = "line " + std::to_string(divergenceLine_) + ": expected the end of the trace, got " + call;
    }
    if (report_) std::fprintf(report_, "replay diverged at %s\n", divergence_.c_str());
    return nullptr;
}

int ReplayBackend::OpenIODriver() {
    const Record* r = Next("OpenIODriver");
    return r ? r->Result : 0;
}

int ReplayBackend::FetchDeviceID(int index, unsigned char* id16) {
    const Record* r = Next("FetchDeviceID index=" + std::to_string(index));
    if (!r) return 0;
    if (id16) {
        std::memset(id16, 0, 16);
        std::memcpy(id16, r->Data.data(), std::min<size_t>(r->Data.size(), 16));
    }
    return r->Result;
}

int ReplayBackend::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    const Record* r = Next(TransferFields("IOWrite", address, reg, count) + " data=[" + HexBytes(data, count) + "]");
    return r ? r->Result : 0;
}

int ReplayBackend::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    const Record* r = Next(TransferFields("IORead", address, reg, count));
    if (!r) return 0;
    if (r->Result) std::memcpy(dest, r->Data.data(), std::min<size_t>(r->Data.size(), count));
    return r->Result;
}

int ReplayBackend::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    const Record* r =
        Next(TransferFields("IOWrite_Noaddr", address, -1, count) + " data=[" + HexBytes(data, count) + "]");
    return r ? r->Result : 0;
}

int ReplayBackend::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    const Record* r = Next(TransferFields("IORead_Noaddr", address, -1, count));
    if (!r) return 0;
    if (r->Result) std::memcpy(dest, r->Data.data(), std::min<size_t>(r->Data.size(), count));
    return r->Result;
}

std::unique_ptr<Backend> MakeReplayBackend(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the trace file '" + path + "'";
        return nullptr;
    }
    auto replay = std::make_unique<ReplayBackend>();
    if (!replay->Load(in, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return replay;
}

}  // namespace qvio32

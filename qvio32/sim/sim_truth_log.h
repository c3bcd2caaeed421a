#pragma once
// The truth log (sim:...,truth=FILE): what the simulated board knows and the
// host cannot read, as CSV. A sample row every kTruthSampleSeconds of board
// time and one event row per trip and per FET switch, each with its cause.
// Format in qvio32/sim/README.md ("The truth log").
#include <cstdio>
#include <memory>
#include <string>

#include "qvio32/sim/sim_pack_model.h"

namespace qvio32::sim {

inline constexpr double kTruthSampleSeconds = 10.0;

struct TruthState {
    double Seconds = 0.0;  // board time
    double Amps = 0.0;
    bool Dfet = false;
    bool Cfet = false;
    bool Damaged = false;
    const double* Volts = nullptr;  // each modelled cell's terminal voltage
};

class TruthLog {
public:
    // Creates or truncates `path` and writes the header for `chips` chips (1 or 2).
    // nullptr and "truth file PATH: REASON" when it cannot.
    static std::unique_ptr<TruthLog> Open(const std::string& path, int chips, std::string& error);
    ~TruthLog();
    TruthLog(const TruthLog&) = delete;
    TruthLog& operator=(const TruthLog&) = delete;

    // A sample row when one is due at `state.Seconds`.
    void MaybeSample(const TruthState& state, const VirtualPack& cells);
    void Event(const TruthState& state, const VirtualPack& cells, const char* event, const char* cause);
    // Flushes and closes; false and "truth file PATH: cannot be written: REASON" when a write failed.
    bool Finish(std::string& error);

private:
    TruthLog(std::FILE* file, std::string path, int chips) : file_(file), path_(std::move(path)), chips_(chips) {}
    void Row(const TruthState& state, const VirtualPack& cells, const char* event, const char* cause);

    std::FILE* file_;
    std::string path_;
    int chips_;
    double nextSample_ = 0.0;
    std::string line_;
    int writeErrno_ = 0;
};

}  // namespace qvio32::sim

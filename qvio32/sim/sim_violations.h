#pragma once
// What the simulated board counts as a protocol violation by the host: traffic
// a real board would refuse, lose or answer wrongly. Zero of each is the mark
// of a host that talks to the board as its devices require.
#include <cstdint>
#include <string>

namespace qvio32::sim {

struct Violations {
    uint64_t FrameWhileAnswerPending = 0;  // a frame sent before the previous answer was read
    uint64_t AnswerNeverRead = 0;          // other traffic (or the end) came while an answer waited
    uint64_t ReadWithNothingPending = 0;   // a controller read with no frame to answer
    uint64_t WriteOutsideBracket = 0;      // 05H/06H/07H written without their write-enable bits
    uint64_t SettleTooShort = 0;           // converter read within 64 ms of a channel change
    uint64_t PauseTooShort = 0;            // scan status polled closer than its pause (100 ms, 10 ms)
    uint64_t UnreachableDevice = 0;        // traffic the arrangement's wiring does not carry
    uint64_t BadFrame = 0;                 // malformed frame or a controller write of the wrong width
    uint64_t BracketLeftOpen = 0;          // write enable still set at an unrelated access or at the end
    uint64_t BracketChangedOtherBits = 0;  // the bracket's opening write changed 08H's other bits
    uint64_t WentOnAfterRefusal = 0;       // a relayed chip write refused, the bracket carried on regardless

    uint64_t Total() const {
        return FrameWhileAnswerPending + AnswerNeverRead + ReadWithNothingPending + WriteOutsideBracket +
               SettleTooShort + PauseTooShort + UnreachableDevice + BadFrame + BracketLeftOpen +
               BracketChangedOtherBits + WentOnAfterRefusal;
    }
};

// One line per kind, "name: count", in the order above.
std::string ViolationReport(const Violations& violations);

}  // namespace qvio32::sim

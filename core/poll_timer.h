#pragma once
// The timer seam: a repeating timer whose ticks the owner routes to the logic.
// The view implements it with QTimer; tests fire ticks by hand.
namespace kelvaro {

class PollTimer {
public:
    virtual ~PollTimer() = default;
    // (Re)starts the timer with the given period; ticks come every periodMs.
    virtual void Start(unsigned periodMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

}  // namespace kelvaro

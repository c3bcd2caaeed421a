#pragma once
// Readies what the main window's first frame needs while the window is being
// built, so that the frame is not held up by one-time work.
#include <memory>
#include <thread>

namespace kelvaro {

class FirstFrameWarmUp {
public:
    // The first call in a program caps Qt's painting threads and starts the
    // warm-up on a thread of its own; later calls do nothing and return null.
    static std::unique_ptr<FirstFrameWarmUp> StartOnce();
    // Waits for the warm-up, which takes a few milliseconds.
    ~FirstFrameWarmUp();

    FirstFrameWarmUp(const FirstFrameWarmUp&) = delete;
    FirstFrameWarmUp& operator=(const FirstFrameWarmUp&) = delete;

    // The most threads Qt's raster engine may spread one fill over.
    static constexpr int kPaintThreads = 2;

private:
    FirstFrameWarmUp();
    std::thread thread_;
};

}  // namespace kelvaro

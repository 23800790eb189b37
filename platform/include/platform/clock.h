// The clock behind log time stamps and time-outs, injectable so that tests
// run time-outs and stamps without sleeping.
#pragma once
#include <cstdint>

namespace clk {

// Broken-down local time, the fields a log stamp needs.
struct LocalTime {
    int year = 1970;
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int weekday = 4;     // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime Local() const = 0;
    // Milliseconds on a monotonic clock; only differences mean anything.
    virtual uint64_t MonotonicMs() const = 0;
};

// The real clock (localtime_r, CLOCK_MONOTONIC).
Clock& System();

// A clock for tests: set or advance it by hand.
class FakeClock final : public Clock {
public:
    LocalTime Local() const override { return local_; }
    uint64_t MonotonicMs() const override { return ms_; }
    void SetLocal(const LocalTime& t) { local_ = t; }
    void Advance(uint64_t ms) { ms_ += ms; }
    void SetMonotonic(uint64_t ms) { ms_ = ms; }

private:
    LocalTime local_{};
    uint64_t ms_ = 0;
};

}  // namespace clk

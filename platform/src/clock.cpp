/*
 * Supplies local calendar time and a steady millisecond count through one shared clock object.
 */
#include "platform/clock.h"

#include <ctime>

namespace clk {
namespace {

class SystemClock final : public Clock {
public:
    LocalTime Local() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        localtime_r(&ts.tv_sec, &tm);
        LocalTime t;
        // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
        t.year = tm.tm_year + 1900;
        t.month = tm.tm_mon + 1;
        t.day = tm.tm_mday;
        t.weekday = tm.tm_wday;
        t.hour = tm.tm_hour;
        t.minute = tm.tm_min;
        t.second = tm.tm_sec;
        t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        return t;
    }
    uint64_t MonotonicMs() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }
};

}  // namespace

Clock& System() {
    static SystemClock clock;
    return clock;
}

}  // namespace clk

#pragma once

namespace app {

// A local date and time to the second, as the wall clock shows it.
struct LocalTime {
    int Year = 1970;
    int Month = 1;   // 1..12
    int Day = 1;     // 1..31
    int Hour = 0;    // 0..23
    int Minute = 0;  // 0..59
    int Second = 0;  // 0..59
};

// Where the controller reads the time: the system's local time in the
// program, a time the test sets in tests. Callable from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime Now() const = 0;
};

// The machine's local time (localtime_r), milliseconds dropped.
class SystemClock final : public Clock {
public:
    LocalTime Now() const override;
};

}  // namespace app

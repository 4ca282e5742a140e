#pragma once

#include <cstdint>

namespace qorvDate {

class QorvDateTime;

// A yearly daylight-time transition: the occurrence-th weekday (Sunday = 0) of
// the month at the given local hour; occurrence 5 means the last one.
struct QorvZoneRule {
    int Month = 0;  // 0: no transition
    int Weekday = 0;
    int Occurrence = 0;
    int Hour = 0;
};

// One year's time-zone rules: universal time = local time + Bias, plus
// DaylightBias while daylight time is in force. DaylightStart is read on the
// standard-time clock, DaylightEnd on the daylight-time clock.
struct QorvTimeZone {
    std::int32_t Bias = 0;
    std::int32_t DaylightBias = 0;
    QorvZoneRule DaylightStart;
    QorvZoneRule DaylightEnd;

    bool HasDaylight() const { return DaylightStart.Month != 0 && DaylightEnd.Month != 0; }
    // Whether the local value falls into daylight time. The repeated hour at
    // the end counts as daylight time, as its first occurrence does.
    bool IsDaylight(const QorvDateTime& local) const;

    // The machine's zone for a year, read from the system's time-zone data
    // (the TZ variable or the configured zone) at the moment of the call.
    static QorvTimeZone FromSystem(int year);
    // As FromSystem, read once per year for the life of the process.
    static const QorvTimeZone& Local(int year);
};

// The local date and time at which a rule's transition happens in a year.
QorvDateTime TransitionDate(const QorvZoneRule& rule, int year);

}  // namespace qorvDate

// Calendar values as the engine stores them: DATE is year, month and day; DATETIME adds the time of day
// to the millisecond.
#pragma once

#include <cstdint>

namespace vendrake {

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const Date&) const = default;
};

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millis = 0;
    bool operator==(const DateTime&) const = default;
};

}  // namespace vendrake

/*
 * Turns fixed-layout UTC text into a millisecond time point. Two entry points share the work:
 * ParseDate and ParseClock read digits at fixed offsets into a Fields and return the offset where
 * they stopped, and the caller checks what follows, up to the text's last character. FromFields
 * then checks the ranges and does the arithmetic. Any misfit along the way gives nullopt, never a
 * partly read time.
 */
#include "RecordTime.h"

namespace {

// Exactly `digits` decimal digits at `at`.
std::optional<int> Number(std::string_view text, std::size_t at, std::size_t digits) {
    // Text too short for the field is refused here, so the loop can index without a check of its
    // own and callers need not measure the text first.
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool CharAt(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};

std::optional<RecordMillis> FromFields(const Fields& f) {
    // Number yields no negative values, so only month and day need a lower bound. Second 60 is let
    // through for a leap second and carries over in the sum: 23:59:60 becomes 00:00:00 of the next
    // day.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 ||
        f.second > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(f.year),
                                           std::chrono::month(static_cast<unsigned>(f.month)),
                                           std::chrono::day(static_cast<unsigned>(f.day))};
    // The range check above lets any month have 31 days; this catches dates such as 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    const std::chrono::sys_days days(date);
    return RecordMillis(days) + std::chrono::hours(f.hour) + std::chrono::minutes(f.minute) +
           std::chrono::seconds(f.second) + std::chrono::milliseconds(f.millis);
}

// "YYYY-MM-DD" at the start; the offset after it.
std::optional<std::size_t> ParseDate(std::string_view text, Fields& f) {
    const auto year = Number(text, 0, 4);
    const auto month = Number(text, 5, 2);
    const auto day = Number(text, 8, 2);
    if (!year || !month || !day || !CharAt(text, 4, '-') || !CharAt(text, 7, '-')) {
        return std::nullopt;
    }
    f.year = *year;
    f.month = *month;
    f.day = *day;
    return 10;
}

// "HH:MM" after the date and its separator, then ":SS", which may be left
// out unless `withSeconds`; the offset after it.
std::optional<std::size_t> ParseClock(std::string_view text, Fields& f, bool withSeconds) {
    const auto hour = Number(text, 11, 2);
    const auto minute = Number(text, 14, 2);
    if (!hour || !minute || !CharAt(text, 13, ':')) {
        return std::nullopt;
    }
    f.hour = *hour;
    f.minute = *minute;
    if (!CharAt(text, 16, ':')) {
        // With seconds optional, the clock ends at 16 whatever stands there. In "2024-05-01
        // 09:30x" the "x" is left for the caller, whose length check refuses it.
        return withSeconds ? std::nullopt : std::optional<std::size_t>(16);
    }
    const auto second = Number(text, 17, 2);
    if (!second) {
        return std::nullopt;
    }
    f.second = *second;
    return 19;
}

}  // namespace

std::optional<RecordMillis> ParseRecordTime(std::string_view text) {
    Fields f;
    if (!ParseDate(text, f) || !CharAt(text, 10, 'T')) {
        return std::nullopt;
    }
    auto at = ParseClock(text, f, true);
    if (!at) {
        return std::nullopt;
    }
    // A fraction has exactly three digits: ".125" moves the offset from 19 to 23, while ".5Z"
    // fails in Number and ".1250Z" fails at the check for "Z".
    if (CharAt(text, *at, '.')) {
        const auto millis = Number(text, *at + 1, 3);
        if (!millis) {
            return std::nullopt;
        }
        f.millis = *millis;
        *at += 4;
    }
    if (!CharAt(text, *at, 'Z') || *at + 1 != text.size()) {
        return std::nullopt;
    }
    return FromFields(f);
}

std::optional<RecordMillis> ParseTimeBound(std::string_view text) {
    Fields f;
    if (!ParseDate(text, f)) {
        return std::nullopt;
    }
    // A bare date leaves the clock fields at zero, hence midnight. "2024-05-01Z" does not end here
    // and fails at the separator check below.
    if (text.size() == 10) {
        return FromFields(f);
    }
    if (!CharAt(text, 10, ' ') && !CharAt(text, 10, 'T')) {
        return std::nullopt;
    }
    auto at = ParseClock(text, f, false);
    if (!at) {
        return std::nullopt;
    }
    if (CharAt(text, *at, 'Z')) {
        ++*at;
    }
    if (*at != text.size()) {
        return std::nullopt;
    }
    return FromFields(f);
}

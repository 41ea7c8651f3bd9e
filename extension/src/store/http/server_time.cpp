// server_time.cpp - the two forms of time that a server gives (see server_time.h).
#include "store/http/server_time.h"

#include <array>

namespace bfile {

namespace {

// Reads a time written in a fixed format, field by field.
class TimeText {
  public:
    explicit TimeText(std::string_view text) : text_(text) {}

    // Takes exactly count decimal digits.
    bool number(std::size_t count, int *value) {
        // Checked before any indexing, so a text that ends early fails here. A failure leaves both
        // the text and *value as they were.
        if (text_.size() < count) {
            return false;
        }
        int read = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (text_[i] < '0' || text_[i] > '9') {
                return false;
            }
            read = read * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(count);
        *value = read;
        return true;
    }

    bool literal(std::string_view expected) {
        // substr clips to what is left, so a text shorter than expected compares unequal instead
        // of being read past its end.
        if (text_.substr(0, expected.size()) != expected) {
            return false;
        }
        text_.remove_prefix(expected.size());
        return true;
    }

    // Takes one of names (all three letters long), giving its index.
    template <std::size_t N> bool name(const std::array<std::string_view, N> &names, int *index) {
        // A literal that does not match consumes nothing, so each name is tried at the same
        // position.
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                *index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // "HH:MM:SS".
    bool time_of_day(int *hour, int *minute, int *second) {
        return number(2, hour) && literal(":") && number(2, minute) && literal(":") &&
               number(2, second);
    }

    // An optional '.' and one or more digits, dropped.
    bool fraction() {
        if (!literal(".")) {
            return true;
        }
        // find_first_not_of gives npos when digits run to the end; the min turns that into the
        // length left. A '.' with no digit after it, as in "30.Z", is refused.
        const std::size_t digits = std::min(text_.find_first_not_of("0123456789"), text_.size());
        text_.remove_prefix(digits);
        return digits > 0;
    }

    bool at_end() const { return text_.empty(); }

  private:
    // What is still unread: a view into the caller's characters, which must outlive the parse.
    std::string_view text_;
};

constexpr bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1 to 12, since it indexes the table.
int days_in_month(int year, int month) {
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the date, proleptic Gregorian (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: January of year 0 becomes year -1, in era -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // Whole days before the month, counted from March: 0 for March, 31 for April, 61 for May.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the year is 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era
    // 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + day_of_era - 719468;
}

struct CivilTime {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0; // 60 for a leap second
};

// The seconds since the epoch of a time in UTC, or false when a field is out of range.
bool epoch_seconds(const CivilTime &t, std::int64_t *seconds) {
    // The month is tested before days_in_month uses it. Second 60 passes in any minute, and
    // 23:59:60 comes out as the next day's midnight.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 60) {
        return false;
    }
    const std::int64_t of_day =
        std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
    *seconds = days_from_civil(t.year, t.month, t.day) * 86400 + of_day;
    return true;
}

} // namespace

bool parse_http_date(std::string_view text, std::int64_t *seconds) {
    constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu",
                                                    "Fri", "Sat", "Sun"};
    constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    TimeText in(text);
    CivilTime t;
    int weekday = 0;
    // Each step consumes its part and the first failure ends the chain. The weekday must be a
    // known name, but its index is not used.
    const bool parsed =
        in.name(kDays, &weekday) && in.literal(", ") && in.number(2, &t.day) && in.literal(" ") &&
        in.name(kMonths, &t.month) && in.literal(" ") && in.number(4, &t.year) && in.literal(" ") &&
        in.time_of_day(&t.hour, &t.minute, &t.second) && in.literal(" GMT") && in.at_end();
    // name() counts from 0 and epoch_seconds from 1: "Nov" is read as 10 and becomes 11.
    ++t.month;
    return parsed && epoch_seconds(t, seconds);
}

bool parse_iso8601_utc(std::string_view text, std::int64_t *seconds) {
    TimeText in(text);
    CivilTime t;
    // The month is read as digits, so it already counts from 1.
    const bool parsed = in.number(4, &t.year) && in.literal("-") && in.number(2, &t.month) &&
                        in.literal("-") && in.number(2, &t.day) && in.literal("T") &&
                        in.time_of_day(&t.hour, &t.minute, &t.second) && in.fraction() &&
                        in.literal("Z") && in.at_end();
    return parsed && epoch_seconds(t, seconds);
}

} // namespace bfile

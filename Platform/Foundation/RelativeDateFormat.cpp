/*
 * Turns two instants into a localized phrase by letting an ICU calendar count their signed
 * difference, from years down to seconds, and handing the first non-zero count to ICU's relative
 * formatter. One UErrorCode runs through the ICU calls, which do nothing once it holds a failure,
 * so one check after several calls is enough. A failure gives an empty string.
 */
#include "Platform/Foundation/RelativeDateFormat.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <memory>
#include <utility>

namespace platform::dateFormat {

std::string relativeDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         const std::string& locale) {
    using namespace std::chrono;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(where, status));
    icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};

    const auto toICU = [](system_clock::time_point t) {
        return UDate(duration_cast<milliseconds>(t.time_since_epoch()).count());
    };
    calendar->setTime(toICU(now), status);
    // fieldDifference moves the calendar on by what it counted, so each smaller unit counts the rest.
    constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    // Stays at zero seconds when no unit differs, as when the two are 300 ms apart, which ICU
    // words as "now".
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& [field, relativeUnit] : units) {
        const int difference = calendar->fieldDifference(toICU(date), field, status);
        if (U_FAILURE(status)) return {};
        if (difference != 0) {
            // Negative for the past: a date 3 hours 20 minutes before now gives 0 from year to
            // day, then -3 for hours, and the minutes are dropped.
            amount = difference;
            unit = relativeUnit;
            break;
        }
    }
    icu::UnicodeString text;
    formatter.format(amount, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace platform::dateFormat

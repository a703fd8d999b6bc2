#pragma once
// Dates and clock times as the calculator writes them, with the English day
// and month names fixed here: the C library's locale never decides.

#include <date/date.h>

#include <string>

namespace kelvo::calculator::calendar {

// "Fri, 25 Dec 2026"
std::string fmt_date(const date::year_month_day& day);
// "Tue, 5 Mar"
std::string fmt_day_month(const date::year_month_day& day);
// "09:05"
std::string fmt_clock_24(unsigned hour, unsigned minute);
// "5:07 PM", "12:00 AM"
std::string fmt_clock(unsigned hour, unsigned minute);

}  // namespace kelvo::calculator::calendar

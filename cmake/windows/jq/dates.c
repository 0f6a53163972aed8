/* strptime and timegm for jq's date builtins on Windows (see dates.h). */
#include "dates.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

/* The index is the value stored: tm_wday counts from Sunday as 0 and tm_mon from January as 0, so
   neither list may be reordered. */
static const char *const kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
static const char *const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                      "july",    "august",   "september", "october", "november", "december"};

/* Days from 1970-01-01 to the date (proleptic Gregorian; month 1-12). */
static long long days_from_civil(long long y, unsigned m, unsigned d) {
    /* Years are counted from March, which puts the leap day at the end of the year; January and
       February belong to the year before. */
    y -= m <= 2;
    /* Division truncates toward zero, so negative years are shifted first to round down; yoe then
       stays within 0 to 399. */
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    /* Days since 1 March. For January m + 9 is 10, and (153 * 10 + 2) / 5 gives 306, the days from
       March through December. */
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    /* 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
       1970-01-01. For 1970-01-01, era 4 and doe 135080 make 584388 + 135080 - 719468 = 0. */
    return era * 146097 + (long long)doe - 719468;
}

/* Reads a number of at most `width` digits (after any spaces) within
 * [low, high]; NULL when there is none or it is out of range. */
static const char *read_number(const char *p, int width, int low, int high, int *out) {
    while (*p == ' ') p++;
    if (!isdigit((unsigned char)*p)) return NULL;
    int value = 0;
    /* The width ends a number that has no separator after it: with %Y%m%d, "20240131" splits into
       2024, 01 and 31. */
    for (int i = 0; i < width && isdigit((unsigned char)*p); i++) value = value * 10 + (*p++ - '0');
    if (value < low || value > high) return NULL;
    *out = value;
    return p;
}

/* A day or month name, in full or its first three letters, any case. */
static const char *read_name(const char *p, const char *const *names, int count, int *out) {
    for (int i = 0; i < count; i++) {
        size_t full = strlen(names[i]);
        /* The full name goes first; otherwise "March" would match as "Mar" and leave "ch" to fail
           against the rest of the format. */
        if (_strnicmp(p, names[i], full) == 0) {
            *out = i;
            return p + full;
        }
        if (_strnicmp(p, names[i], 3) == 0) {
            *out = i;
            return p + 3;
        }
    }
    return NULL;
}

/* +hh, +hhmm, +hh:mm, -..., or Z; struct tm has no field for it here. */
static const char *read_offset(const char *p) {
    while (*p == ' ') p++;
    if (*p == 'Z') return p + 1;
    if (*p != '+' && *p != '-') return NULL;
    p++;
    int hours = 0, minutes = 0;
    if (!(p = read_number(p, 2, 0, 99, &hours))) return NULL;
    if (*p == ':') p++;
    /* Minutes are optional. In "+0530" the width of 2 stops the hours at 05 and leaves 30 for
       here; "+05" ends without them. */
    if (isdigit((unsigned char)*p) && !(p = read_number(p, 2, 0, 59, &minutes))) return NULL;
    return p;
}

/* Walks the format and the text together and writes only the fields that the format names, so the
   caller must set the others beforehand. A failure returns NULL but leaves the fields already read
   in tm. */
char *strptime(const char *text, const char *format, struct tm *tm) {
    const char *p = text;
    int value;
    for (const char *f = format; *f; f++) {
        if (isspace((unsigned char)*f)) {
            while (isspace((unsigned char)*p)) p++;
            continue;
        }
        if (*f != '%') {
            /* At the end of the text this compares the terminating null with a format character,
               which fails, so p goes no further. */
            if (*p++ != *f) return NULL;
            continue;
        }
        /* A lone % at the end of the format reaches the null here and falls to default, before the
           loop could step past it. */
        switch (*++f) {
        case 'Y':
            if (!(p = read_number(p, 4, 0, 9999, &value))) return NULL;
            tm->tm_year = value - 1900;
            break;
        case 'y':
            if (!(p = read_number(p, 2, 0, 99, &value))) return NULL;
            /* 69 to 99 mean 1969 to 1999 and 00 to 68 mean 2000 to 2068: 68 is stored as 168, 69
               as 69. */
            tm->tm_year = value < 69 ? value + 100 : value;
            break;
        case 'm':
            if (!(p = read_number(p, 2, 1, 12, &value))) return NULL;
            tm->tm_mon = value - 1;
            break;
        case 'd':
        case 'e':
            if (!(p = read_number(p, 2, 1, 31, &tm->tm_mday))) return NULL;
            break;
        case 'H':
            if (!(p = read_number(p, 2, 0, 23, &tm->tm_hour))) return NULL;
            break;
        case 'M':
            if (!(p = read_number(p, 2, 0, 59, &tm->tm_min))) return NULL;
            break;
        case 'S':
            if (!(p = read_number(p, 2, 0, 61, &tm->tm_sec))) return NULL;
            break;
        case 'j':
            if (!(p = read_number(p, 3, 1, 366, &value))) return NULL;
            tm->tm_yday = value - 1;
            break;
        case 'a':
        case 'A':
            if (!(p = read_name(p, kDays, 7, &tm->tm_wday))) return NULL;
            break;
        case 'b':
        case 'B':
        case 'h':
            if (!(p = read_name(p, kMonths, 12, &tm->tm_mon))) return NULL;
            break;
        case 'T':
            /* The combined forms call strptime again on the same tm, so their parts keep the same
               widths and ranges; p resumes where the inner call stopped. */
            if (!(p = strptime(p, "%H:%M:%S", tm))) return NULL;
            break;
        case 'F':
            if (!(p = strptime(p, "%Y-%m-%d", tm))) return NULL;
            break;
        case 'D':
            if (!(p = strptime(p, "%m/%d/%y", tm))) return NULL;
            break;
        case 'R':
            if (!(p = strptime(p, "%H:%M", tm))) return NULL;
            break;
        case 'z':
            if (!(p = read_offset(p))) return NULL;
            break;
        case 'Z':
            /* A zone's name is read and not used, as glibc does. */
            while (isspace((unsigned char)*p)) p++;
            while (*p && !isspace((unsigned char)*p)) p++;
            break;
        case 'n':
        case 't':
            while (isspace((unsigned char)*p)) p++;
            break;
        case '%':
            if (*p++ != '%') return NULL;
            break;
        default:
            return NULL;
        }
    }
    return (char *)p;
}

/* Computes the seconds from year, month, day and time alone, then rewrites all these fields from
   the result. The incoming tm_wday and tm_yday are not read. */
time_t timegm(struct tm *tm) {
    long long year = 1900LL + tm->tm_year + tm->tm_mon / 12;
    int month = tm->tm_mon % 12;
    /* The remainder of a negative month is negative: tm_mon -1 becomes month 11 of the year
       before. */
    if (month < 0) {
        month += 12;
        year--;
    }
    /* Days and times out of range need no special case, since they are simply added: 32 January
       comes out as 1 February. */
    long long t = (days_from_civil(year, (unsigned)month + 1, 1) + tm->tm_mday - 1) * 86400LL +
                  tm->tm_hour * 3600LL + tm->tm_min * 60LL + tm->tm_sec;
    /* The fields in range again, as the time says. */
    long long days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    /* days was rounded down, so rest is within 0 to 86399 even before 1970: t = -1 gives day -1
       and 23:59:59. */
    long long rest = t - days * 86400;
    tm->tm_hour = (int)(rest / 3600);
    tm->tm_min = (int)(rest / 60 % 60);
    tm->tm_sec = (int)(rest % 60);
    /* Adding 11, which is 4 for Thursday plus 7, keeps the sum positive when days % 7 is negative. */
    tm->tm_wday = (int)(((days % 7) + 11) % 7); /* 1970-01-01 was a Thursday */
    /* From here days_from_civil is undone. Day 59 gives era 4 and doe 135139, then yoe 370, doy 0
       and mp 0, which is 1 March 1970. */
    long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    /* January and February go back to the calendar year that follows their March-based one. */
    const long long y = (long long)yoe + era * 400 + (m <= 2);
    tm->tm_year = (int)(y - 1900);
    tm->tm_mon = (int)m - 1;
    tm->tm_mday = (int)d;
    tm->tm_yday = (int)(days - days_from_civil(y, 1, 1));
    tm->tm_isdst = 0;
    return (time_t)t;
}

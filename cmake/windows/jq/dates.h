/* What jq's date builtins need and MinGW's C library lacks: strptime and
 * timegm. scripts/windows-deps includes this header in every file of jq's
 * Windows build and adds dates.c to its library. */
#ifndef ZARN_JQ_DATES_H
#define ZARN_JQ_DATES_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The POSIX parser, for the C locale: %Y %m %d %e %H %M %S %j %y %a %A %b
 * %B %h %T %F %D %R %z %Z %n %t %% and white space (any amount, none
 * included); other characters match themselves. Enough for RFC 3339 and
 * the usual date formats. Returns the first character not parsed, or NULL. */
char *strptime(const char *text, const char *format, struct tm *tm);

/* The time of a broken-down UTC time (fields out of range are carried, as
 * mktime carries them), the fields brought into range. */
time_t timegm(struct tm *tm);

#ifdef __cplusplus
}
#endif

#endif

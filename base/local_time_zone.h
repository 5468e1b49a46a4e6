#pragma once
// The local time zone named once for the whole process.
//
// With TZ unset, glibc's mktime and localtime look at /etc/localtime again on every call;
// libzip converts each archive entry's DOS time that way while it reads a central
// directory or writes one, so a 20,000-chapter EPUB cost 20,000 stat calls, a quarter of
// its opening. Naming that same file in TZ keeps the user's zone, for this program and for
// the browser it starts, and glibc reads it once.

namespace vardelle::base {

// Sets TZ to ":/etc/localtime" when it is unset; a TZ the user set is left alone. Call it
// first thing in main, before any thread starts: setenv is not safe beside other threads.
void settle_local_time_zone();

}  // namespace vardelle::base

/* The floor beside the console form: sleep to the next second, format the
   local time, write a line. Nothing can idle for less and still tick. */
#include <stdio.h>
#include <time.h>

int main(void)
{
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        struct timespec rest = {0, 1000000000L - now.tv_nsec};
        nanosleep(&rest, NULL);
        time_t t = time(NULL);
        struct tm local;
        localtime_r(&t, &local);
        char line[64];
        strftime(line, sizeof line, "%Y/%m/%d %H:%M:%S | Not connected\n", &local);
        fputs(line, stdout);
        fflush(stdout);
    }
}

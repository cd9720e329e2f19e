/* quickpauses: preloaded (LD_PRELOAD) into the service program by the tests that send
 * thousands of messages to simulated modems. libgammu's AT driver pauses at fixed points
 * whatever the modem answers: 0.1 s after a send's prompt, 0.5 s after the PDU and 0.1 s
 * after its Ctrl-Z (0.7 s a message), and, on a serial line, 0.4 s after each command until
 * it knows the model (about 3.5 s to open a modem). Here every pause of 100 ms or more lasts
 * 1 ms; the shorter ones, its polls of the line, stay as they are. The bytes on the line and
 * their order do not change. */
#include <time.h>

int usleep(unsigned int usec)
{
    const long micro = usec >= 100000 ? 1000 : (long)usec;
    const struct timespec pause = {0, micro * 1000};
    return nanosleep(&pause, 0);
}

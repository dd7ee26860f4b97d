// What --help tells of the game on a POSIX terminal.
#include "../../platform.h"

const PlatformHelp platformHelp = {
    "Keys: any key starts the race; the arrow keys steer; Ctrl-Z suspends the\n"
    "game (fg resumes it); Ctrl-C ends it; Enter leaves the end screen.\n",
    "Manual page: man 6 car_update\n",
};

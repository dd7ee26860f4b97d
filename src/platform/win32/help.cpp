// What --help tells of the game in a Windows console.
#include "../../platform.h"

const PlatformHelp platformHelp = {
    "Keys: any key starts the race; the arrow keys steer; Ctrl-C or Ctrl-Break\n"
    "ends it, as closing the window does; Enter leaves the end screen.\n",
    "The console needs at least 20 columns and 23 rows.\n"
    "README.txt, beside car_update.exe, tells more.\n",
};

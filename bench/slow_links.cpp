// The race over slow links: the real game in an 80 x 24 pty whose terminal
// (libvterm, with synchronized output) is at the far end of a serial line or
// a latency (tests/slow_link.h), a player who starts the race and taps the
// arrow keys, one tap at a time, each when the last has shown on the screen.
// For each link and game it prints:
//
// - the race on the game's side: the time from the start key reaching the
//   game to the end screen leaving it (the game's bytes written, from
//   /proc), over the score, which counts the race's frames; and the game's
//   stops, where it waited for the terminal to take output and wrote
//   nothing for 100 ms or more;
// - the period of the race's screens on the terminal: distinct screens from
//   the first race screen to the last;
// - the time from a tap leaving the player to the car's move on the screen
//   (the car's column read from the screen): min-max and median of the taps, and how
//   many (taps the game saw before its race ended and never showed are
//   counted apart);
// - the game's longest sleep in the race (the frame's own wait is about
//   30 ms), the most that stood in the pty written and not yet carried,
//   and whether every screen shown was a whole frame (tests/whole_frame.h).
//
//   slow_links [--rounds N] [--links LIST] [--jobs N] [--seed N] [GAME [GAME]]
//
// LIST is a comma-separated list of links: "unlimited", a rate in baud
// ("9600"), a latency each way ("100ms"), or both ("9600+50ms"); by default
// the issue's: unlimited,100ms,115200,38400,19200,9600,2400. Each round races
// every game over every link once; with two games (a build before and after)
// their races are interleaved, so that both meet the same machine. Up to
// JOBS races (3 by default) run at a time, the slowest links first: a race at
// 2400 baud lasts about 100 s today, the rest of a round beside it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

#include "screen_checks.h"
#include "slow_link.h"
#include "whole_frame.h"

namespace {

constexpr std::string_view rightArrow = "\x1b[C";
constexpr std::string_view leftArrow = "\x1b[D";
// A wait longer than this, without a write, is a stop of the race.
constexpr double stopSeconds = 0.1;
// How long a player waits for anything: a race at 2400 baud today shows its
// end screen some 100 s after the start.
constexpr double patience = 900;

struct Link {
    std::string name; // as given
    LinkOptions options;
};

struct Race {
    std::string failure; // empty: the race was run and measured
    int score = -1;
    double raceSeconds = 0; // start key at the game to end screen written
    Stops stops;
    LongestSleep sleep;
    int raceScreens = 0;
    double screenPeriod = 0;
    double frameBytes = 0;    // on the line, from the first race screen to the last
    std::vector<double> taps; // seconds from the tap to its move on the screen
    int tapsLost = 0;         // seen by the game in its race, never shown
    int torn = 0;
    long long mostQueued = -1;
    double seconds = 0; // the whole race, prompt to exit, on the clock
};

// raceScreen keeps the race's states and draws with the scripted platform:
// one judge at a time.
std::mutex judging;

bool showsRace(const Emulator &screen) { return carColumn(screen) >= 0 && screen.row(22).rfind("Score:", 0) == 0; }

Race runRace(const std::string &game, const LinkOptions &options, std::uint64_t seed) {
    Race race;
    PtyOptions pty;
    pty.command = {game};
    SlowLink link(options, pty);
    const auto fail = [&](const char *what) {
        race.failure = what;
        return race;
    };
    if (!link.waitFor(showsPrompt, patience)) {
        return fail("no prompt");
    }
    const std::size_t startKey = link.type(" ");
    if (!link.waitFor(showsRace, patience)) {
        return fail("the race never showed");
    }
    // Taps, one at a time, each a little after the last has shown, to and
    // fro about the middle of the road.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> pause(0.15, 0.4);
    int direction = 1;
    std::size_t waiting = SIZE_MAX; // the tap not shown yet
    while (!link.waitFor(showsGameOver, pause(random))) {
        const int column = carColumn(link.screen());
        if (column < 0) {
            continue;
        }
        direction = column >= 11 ? -1 : column <= 9 ? 1 : -direction;
        const int expected = column + direction;
        waiting = link.type(direction > 0 ? rightArrow : leftArrow);
        if (!link.waitFor([&](const Emulator &s) { return carColumn(s) == expected || showsGameOver(s); }, patience)) {
            return fail("a tap never showed, nor did the end screen");
        }
        if (showsGameOver(link.screen())) {
            break;
        }
        race.taps.push_back(link.screens().back().at - link.sent()[waiting].at);
        waiting = SIZE_MAX;
    }
    if (!link.waitFor(showsGameOver, patience)) {
        return fail("no end screen");
    }
    std::sscanf(link.screen().row(2).c_str(), "Score:%dp", &race.score);
    // Enter until the game takes it: one typed before it reads the line is
    // thrown away with the keys of the race.
    for (int tries = 0; tries < 30 && !link.exited(); ++tries) {
        link.type("\r");
        link.waitExit(2);
    }
    if (!link.exited()) {
        return fail("Enter does not end the game");
    }
    race.seconds = link.now();

    const std::size_t endScreen = link.output().find("GAME OVER");
    const double started = link.sent()[startKey].deliveredAt;
    const double ended = link.writtenAt(endScreen);
    if (!link.programSeen() || started < 0 || ended < 0 || race.score <= 0) {
        return fail("the game's writes could not be read from /proc");
    }
    race.raceSeconds = ended - started;
    race.stops = link.stops(started, ended, stopSeconds);
    race.sleep = link.longestSleep(started, ended);
    race.mostQueued = link.mostQueued(started, ended);
    // A tap that reached the game in its race (a frame before its end) and
    // never showed.
    if (waiting != SIZE_MAX) {
        const double at = link.sent()[waiting].deliveredAt;
        race.tapsLost += at >= 0 && at < ended - 0.035 ? 1 : 0;
    }

    // The screens, judged after the race so that the relay kept its pace.
    double first = -1;
    double last = -1;
    std::size_t firstOffset = 0;
    std::size_t lastOffset = 0;
    const std::lock_guard<std::mutex> lock(judging);
    link.replayScreens([&](const ShownScreen &shown, const Emulator &screen) {
        if (!shown.changed) {
            return;
        }
        const RaceScreen what = raceScreen(screen, true);
        if (what == RaceScreen::other) {
            return;
        }
        race.torn += what == RaceScreen::tornFrame ? 1 : 0;
        race.raceScreens += 1;
        firstOffset = first < 0 ? shown.offset : firstOffset;
        first = first < 0 ? shown.at : first;
        last = shown.at;
        lastOffset = shown.offset;
    });
    if (race.raceScreens > 1) {
        race.screenPeriod = (last - first) / (race.raceScreens - 1);
        race.frameBytes = static_cast<double>(lastOffset - firstOffset) / (race.raceScreens - 1);
    }
    return race;
}

std::vector<Link> parseLinks(const std::string &list) {
    std::vector<Link> links;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string token = list.substr(at, comma - at);
        at = comma + 1;
        if (token.empty()) {
            continue;
        }
        LinkOptions options;
        if (token != "unlimited") {
            const std::size_t plus = token.find('+');
            const std::string rate = token.ends_with("ms") && plus == std::string::npos ? "" : token.substr(0, plus);
            const std::string latency = plus != std::string::npos ? token.substr(plus + 1)
                                        : token.ends_with("ms")   ? token
                                                                  : "";
            if (!rate.empty()) {
                options = LinkOptions::serial(std::atoi(rate.c_str()));
            }
            options.latencyMs = latency.empty() ? 0 : std::atof(latency.c_str());
            if ((!rate.empty() && options.outputBaud <= 0) || (!latency.empty() && options.latencyMs <= 0)) {
                std::fprintf(stderr, "slow_links: %s is not a link (unlimited, 9600, 100ms, 9600+100ms)\n",
                             token.c_str());
                std::exit(2);
            }
        }
        links.push_back({token, options});
    }
    return links;
}

std::string duration(double seconds) {
    char text[32];
    if (seconds >= 1) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds >= 0.1) {
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    }
    return text;
}

// "17–35 ms", "2.9–3.0 s", "180 ms – 1.2 s", or one figure where both are one.
std::string range(double low, double high) {
    const std::string from = duration(low);
    const std::string to = duration(high);
    if (from == to) {
        return from;
    }
    const auto unit = [](const std::string &text) { return text.substr(text.rfind(' ')); };
    return unit(from) == unit(to) ? from.substr(0, from.rfind(' ')) + "–" + to : from + " – " + to;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One row of the table: the races of one game over one link.
std::string row(const std::string &link, const std::vector<Race> &races) {
    std::vector<double> periods;
    std::vector<double> screenPeriods;
    std::vector<double> frameBytes;
    std::vector<double> taps;
    int lost = 0;
    int stopped = 0;
    double longestStop = 0;
    LongestSleep sleep;
    long long queued = 0;
    int torn = 0;
    int screens = 0;
    int failed = 0;
    for (const Race &race : races) {
        if (!race.failure.empty()) {
            failed += 1;
            continue;
        }
        periods.push_back((race.raceSeconds - race.stops.seconds) / race.score);
        screenPeriods.push_back(race.screenPeriod);
        frameBytes.push_back(race.frameBytes);
        taps.insert(taps.end(), race.taps.begin(), race.taps.end());
        lost += race.tapsLost;
        stopped += race.stops.count > 0 ? 1 : 0;
        longestStop = std::max(longestStop, race.stops.longest);
        sleep = race.sleep.seconds > sleep.seconds ? race.sleep : sleep;
        queued = std::max(queued, race.mostQueued);
        torn += race.torn;
        screens += race.raceScreens;
    }
    const int measured = static_cast<int>(periods.size());
    if (measured == 0) {
        return "| " + link + " | failed | | | | | |";
    }
    std::string game = duration(median(periods));
    if (stopped > 0) {
        game += ", then stopped for " + duration(longestStop) + " mid-race";
        if (measured > 1) {
            game += " (" + std::to_string(stopped) + " of " + std::to_string(measured) + " races)";
        }
    }
    std::string tapCell = "none shown";
    if (!taps.empty()) {
        const auto [low, high] = std::minmax_element(taps.begin(), taps.end());
        tapCell = range(*low, *high) + " (median " + duration(median(taps)) + ", " + std::to_string(taps.size()) +
                  (taps.size() == 1 ? " tap" : " taps");
        tapCell += lost > 0 ? ", " + std::to_string(lost) + " never shown)" : ")";
    } else if (lost > 0) {
        tapCell += " (" + std::to_string(lost) + " never shown)";
    }
    const std::string sleepCell = duration(sleep.seconds) + (sleep.toWrite ? ", to write" : "");
    char whole[64];
    std::snprintf(whole, sizeof whole, "%s (%d of %d)", torn == 0 ? "yes" : "no", screens - torn, screens);
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, " (%.0f B a frame)", median(frameBytes));
    std::string line = "| " + link + " | " + game + " | " + duration(median(screenPeriods)) + bytes + " | " + tapCell +
                       " | " + sleepCell + " | " + std::to_string(queued) + " B | " + whole + " |";
    if (failed > 0) {
        line += " (" + std::to_string(failed) + " races failed)";
    }
    return line;
}

struct Job {
    std::size_t game;
    std::size_t link;
    int round;
};

} // namespace

int main(int argc, char **argv) {
    int rounds = 1;
    int jobs = 3;
    std::uint64_t seed = 1;
    std::string linkList = "unlimited,100ms,115200,38400,19200,9600,2400";
    std::vector<std::string> games;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--rounds" && hasValue) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--links" && hasValue) {
            linkList = argv[++i];
        } else if (argument == "--jobs" && hasValue) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--seed" && hasValue) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument.starts_with("--")) {
            std::fprintf(stderr, "usage: slow_links [--rounds N] [--links LIST] [--jobs N] [--seed N] [GAME [GAME]]\n");
            return 2;
        } else {
            games.push_back(argument);
        }
    }
    if (games.empty()) {
        games.push_back(CAR_UPDATE_BINARY);
    }
    const std::vector<Link> links = parseLinks(linkList);

    // The slowest links first, so that the rest of a round runs beside them;
    // within a link, the games in turn, first one then the other.
    std::vector<std::size_t> slowestFirst(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        slowestFirst[i] = i;
    }
    const auto pace = [&](std::size_t i) {
        const LinkOptions &o = links[i].options;
        return o.outputBaud > 0 ? static_cast<double>(o.outputBaud) : 1e9 - o.latencyMs;
    };
    std::stable_sort(slowestFirst.begin(), slowestFirst.end(),
                     [&](std::size_t a, std::size_t b) { return pace(a) < pace(b); });
    std::vector<Job> queue;
    for (int round = 0; round < rounds; ++round) {
        for (const std::size_t link : slowestFirst) {
            for (std::size_t g = 0; g < games.size(); ++g) {
                queue.push_back({(g + static_cast<std::size_t>(round)) % games.size(), link, round});
            }
        }
    }

    utsname machine{};
    ::uname(&machine);
    char date[16] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::printf("== The race over slow links, %s, %s, %ld cores: %d round%s of %zu link%s (%s) for %zu game%s, "
                "%d race%s at a time\n",
                date, machine.machine, ::sysconf(_SC_NPROCESSORS_ONLN), rounds, rounds == 1 ? "" : "s", links.size(),
                links.size() == 1 ? "" : "s", linkList.c_str(), games.size(), games.size() == 1 ? "" : "s", jobs,
                jobs == 1 ? "" : "s");
    std::printf("   A serial line carries baud / 10 bytes a second each way; taps one at a time, each when the last "
                "has shown; stops are waits to write of %.0f ms or more.\n",
                stopSeconds * 1000);
    std::fflush(stdout);

    std::map<std::pair<std::size_t, std::size_t>, std::vector<Race>> results;
    std::mutex resultsLock;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < queue.size(); i = next++) {
            const Job &job = queue[i];
            Race race = runRace(games[job.game], links[job.link].options, seed + i);
            const std::lock_guard<std::mutex> lock(resultsLock);
            if (race.failure.empty()) {
                std::fprintf(stderr,
                             "round %d, %s, %s: score %d, race %.2f s (stops %.1f s), %d screens every %s "
                             "(%.0f B), %zu taps, %.0f s in all\n",
                             job.round + 1, links[job.link].name.c_str(), games[job.game].c_str(), race.score,
                             race.raceSeconds, race.stops.seconds, race.raceScreens,
                             duration(race.screenPeriod).c_str(), race.frameBytes, race.taps.size(), race.seconds);
            } else {
                std::fprintf(stderr, "round %d, %s, %s: %s\n", job.round + 1, links[job.link].name.c_str(),
                             games[job.game].c_str(), race.failure.c_str());
            }
            results[{job.game, job.link}].push_back(std::move(race));
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) {
        threads.emplace_back(work);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    bool allMeasured = true;
    for (std::size_t g = 0; g < games.size(); ++g) {
        std::printf("\n%s:\n\n", games[g].c_str());
        std::printf("| link | race (game side) | period on screen | tap → car moves on screen | longest sleep in the "
                    "race | most queued in the pty | every screen a whole frame |\n");
        std::printf("|---|---|---|---|---|---:|---|\n");
        for (std::size_t l = 0; l < links.size(); ++l) {
            const std::vector<Race> &races = results[{g, l}];
            allMeasured =
                allMeasured && std::all_of(races.begin(), races.end(), [](const Race &r) { return r.failure.empty(); });
            std::printf("%s\n", row(links[l].options.name(), races).c_str());
        }
    }
    return allMeasured ? 0 : 1;
}

// The packages as a player gets them. The Debian package, unpacked as dpkg
// would install it: its game runs a whole race, its fields say what it is
// and what it needs, and desktops find it where they look for games (the
// menu entry, the icons, what software centres show). The Linux tarball:
// the static game, which runs a whole race in a terminal, with its manual
// page, the README with the pages it points to, and the licence. The
// Windows zip: the game, and the README and the licence as Windows text
// files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game_in_pty.h"
#include "screen_checks.h"
#include "vterm_screen.h"
#include "whole_race.h"
#include "without_terminal.h"

namespace {

namespace fs = std::filesystem;

bool succeeded(const Ran &ran) { return WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0; }

std::string contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files under `dir`, by their paths from it, in order.
std::vector<std::string> filesUnder(const fs::path &dir) {
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path().lexically_relative(dir).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The lines of `text`.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh folder in the build tree, removed with everything in it at the end.
class Scratch : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = std::string(PACKAGE_TEST_DIR) + "/unpacked-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The Debian package, unpacked.
class DebianPackage : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        ASSERT_TRUE(fs::exists(CAR_UPDATE_DEB)) << CAR_UPDATE_DEB << " is missing: make it with cpack --preset deb";
        ASSERT_TRUE(succeeded(runWithoutTerminal({"/usr/bin/dpkg-deb", "-x", CAR_UPDATE_DEB, dir_.string()})))
            << "dpkg-deb -x failed";
    }
    std::string game() const { return (dir_ / "usr/games/car_update").string(); }
};

TEST_F(DebianPackage, ItsGameRunsAWholeRaceWithoutATerminal) {
    ASSERT_TRUE(fs::exists(game())) << "no usr/games/car_update in the package";
    const Ran race = runWithoutTerminal({game()});
    EXPECT_TRUE(succeeded(race)) << "wait status " << race.status;
    // The frames, replayed on a terminal, end with the end screen.
    Emulator screen(80, 25);
    screen.feed(race.output);
    EXPECT_EQ(screen.row(0), "GAME OVER !");
    EXPECT_EQ(screen.row(2).rfind("Score:", 0), 0u) << screen.row(2);
}

std::string field(const std::string &name) {
    std::string value = runWithoutTerminal({"/usr/bin/dpkg-deb", "-f", CAR_UPDATE_DEB, name}).output;
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

struct FieldCase {
    const char *name;
    std::string value;    // the whole field, or
    std::string contains; // a part of it
};

TEST_F(DebianPackage, ItsFieldsSayWhatItIsAndNeeds) {
    const std::string architecture = runWithoutTerminal({"/usr/bin/dpkg", "--print-architecture"}).output;
    const FieldCase fields[] = {
        {"Package", "car-update", ""},
        {"Version", CAR_UPDATE_VERSION, ""},
        {"Section", "games", ""},
        {"Architecture", architecture.substr(0, architecture.find('\n')), ""},
        {"Maintainer", "", "car_update contributors <"},
        // What dpkg-shlibdeps found the dynamically linked game needs: the
        // C library and the C++ runtime, each with a least version.
        {"Depends", "", "libc6 (>= "},
        {"Depends", "", "libstdc++6 (>= "},
        {"Description", "", "car race on a 20 by 20 road in the terminal\n "},
    };
    for (const FieldCase &f : fields) {
        SCOPED_TRACE(f.name);
        const std::string value = field(f.name);
        if (!f.value.empty()) {
            EXPECT_EQ(value, f.value);
        } else {
            EXPECT_NE(value.find(f.contains), std::string::npos) << value;
        }
    }
}

TEST_F(DebianPackage, ItsGameSaysThePackagesVersion) {
    const Ran version = runWithoutTerminal({game(), "--version"});
    EXPECT_TRUE(succeeded(version));
    EXPECT_EQ(version.output, "car_update " + field("Version") + "\n");
}

// Where desktops look: the menu entry, the icons in the hicolor theme at the
// usual sizes and as SVG, and what software centres read.
const std::string desktopEntry = "usr/share/applications/" CAR_UPDATE_APP_ID ".desktop";
const std::string metainfo = "usr/share/metainfo/" CAR_UPDATE_APP_ID ".metainfo.xml";
constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128, 256};
std::string iconAt(const std::string &size, const char *type) {
    return "usr/share/icons/hicolor/" + size + "/apps/car_update." + type;
}

TEST_F(DebianPackage, PutsEachFileWhereDebianAndDesktopsLookForIt) {
    std::vector<std::string> expected = {
        "usr/games/car_update",
        desktopEntry,
        "usr/share/doc/car-update/changelog.gz",
        "usr/share/doc/car-update/copyright",
        iconAt("scalable", "svg"),
        "usr/share/man/man6/car_update.6.gz",
        metainfo,
    };
    for (const int size : iconSizes) {
        expected.push_back(iconAt(std::to_string(size) + "x" + std::to_string(size), "png"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder(dir_), expected);
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktopKeys(const fs::path &file) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    for (const std::string &line : linesOf(contents(file))) {
        if (line.starts_with("[")) {
            inMainGroup = line == "[Desktop Entry]";
        } else if (const std::size_t equals = line.find('='); inMainGroup && equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

TEST_F(DebianPackage, ItsDesktopEntryIsValidAndOpensTheGameInATerminalFromTheGamesMenu) {
    const fs::path entry = dir_ / desktopEntry;
    ASSERT_TRUE(fs::exists(entry)) << "no " << desktopEntry << " in the package";
    ASSERT_TRUE(fs::exists(DESKTOP_FILE_VALIDATE)) << DESKTOP_FILE_VALIDATE " is missing";
    const Ran validation = runWithoutTerminal({DESKTOP_FILE_VALIDATE, entry.string()});
    EXPECT_TRUE(succeeded(validation)) << validation.output;
    EXPECT_EQ(validation.output, "") << "desktop-file-validate has something to say";

    std::map<std::string, std::string> keys = desktopKeys(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Terminal"], "true");
    EXPECT_EQ(keys["Exec"], "/usr/games/car_update");
    const std::string categories = ";" + keys["Categories"];
    EXPECT_NE(categories.find(";Game;"), std::string::npos) << "not in the Games menu: " << keys["Categories"];
    EXPECT_EQ(keys["Icon"], "car_update") << "not the icons' name";
}

TEST_F(DebianPackage, ItsDesktopEntryStartsThePackagedGame) {
    const std::string exec = desktopKeys(dir_ / desktopEntry)["Exec"];
    ASSERT_TRUE(exec.starts_with("/")) << "Exec=" << exec;
    PtyOptions options;
    options.command = {(dir_ / exec.substr(1)).string()};
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt from Exec=" << exec << dump(game.screen());
    game.type(" ");
    EXPECT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, true); })) << dump(game.screen());
}

// The PNG's width and height, as its header gives them.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path &file) {
    const std::string bytes = contents(file);
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.substr(12, 4) != "IHDR") {
        return {0, 0};
    }
    const auto number = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[i]);
        }
        return value;
    };
    return {number(16), number(20)};
}

TEST_F(DebianPackage, ItsIconsHaveTheSizesTheirFoldersSay) {
    for (const int size : iconSizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const auto side = static_cast<std::uint32_t>(size);
        EXPECT_EQ(pngSize(dir_ / iconAt(folder, "png")), std::make_pair(side, side)) << iconAt(folder, "png");
    }
    EXPECT_NE(contents(dir_ / iconAt("scalable", "svg")).find("<svg "), std::string::npos);
}

TEST_F(DebianPackage, ItsAppStreamMetadataIsValidAndNamesTheGameItsLicenceAndRelease) {
    const fs::path file = dir_ / metainfo;
    ASSERT_TRUE(fs::exists(file)) << "no " << metainfo << " in the package";
    ASSERT_TRUE(fs::exists(APPSTREAMCLI)) << APPSTREAMCLI " is missing";
    // The metadata alone, and with the desktop entry and icons around it.
    for (const std::string what : {"validate", "validate-tree"}) {
        SCOPED_TRACE(what);
        const fs::path target = what == "validate" ? file : dir_;
        const Ran validation = runWithoutTerminal({APPSTREAMCLI, what, "--no-net", target.string()});
        // Its warnings and errors. AppStream 1.0 and later also want a
        // homepage, which the game does not have yet.
        std::vector<std::string> problems;
        bool noHomepage = false;
        for (const std::string &line : linesOf(validation.output)) {
            const std::string issue = line.substr(std::min(line.find_first_not_of(' '), line.size()));
            if (!issue.starts_with("W: ") && !issue.starts_with("E: ")) {
                continue;
            }
            if (issue.ends_with(": url-homepage-missing")) {
                noHomepage = true;
            } else {
                problems.push_back(issue);
            }
        }
        EXPECT_EQ(problems, std::vector<std::string>{}) << validation.output;
        EXPECT_TRUE(succeeded(validation) || noHomepage) << "appstreamcli " << what << " failed\n" << validation.output;
    }

    const std::string text = contents(file);
    const struct {
        const char *what;
        const char *pattern; // its first group is the value
        std::string value;
    } values[] = {
        {"id", "<id>([^<]*)</id>", CAR_UPDATE_APP_ID},
        {"type", "<component type=\"([^\"]*)\"", "desktop-application"},
        {"launchable", "<launchable type=\"desktop-id\">([^<]*)</launchable>",
         fs::path(desktopEntry).filename().string()},
        {"binary", "<binary>([^<]*)</binary>", "car_update"},
        {"licence", "<project_license>([^<]*)</project_license>", "MIT"},
        {"content rating", "<content_rating type=\"([^\"]*)\"", "oars-1.1"},
        {"newest release", "<release version=\"([^\"]*)\"", CAR_UPDATE_VERSION},
    };
    for (const auto &v : values) {
        std::smatch found;
        EXPECT_TRUE(std::regex_search(text, found, std::regex(v.pattern)) && found[1] == v.value)
            << v.what << " is not " << v.value;
    }
    EXPECT_TRUE(contents(PROJECT_SOURCE_DIR "/LICENSE").starts_with("MIT License")) << "the licence is no longer MIT";
    EXPECT_NE(text.find("<description>"), std::string::npos);
}

#ifdef CAR_UPDATE_TARBALL
// The Linux tarball, unpacked as a player would: one folder.
class LinuxTarball : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        ASSERT_TRUE(fs::exists(CAR_UPDATE_TARBALL)) << CAR_UPDATE_TARBALL " is missing: the package build makes it";
        ASSERT_TRUE(succeeded(runWithoutTerminal({TAR, "-xzf", CAR_UPDATE_TARBALL, "-C", dir_.string()})))
            << "tar -xzf failed";
    }
    fs::path folder() const { return dir_ / CAR_UPDATE_TARBALL_FOLDER; }
};

TEST_F(LinuxTarball, HoldsTheGameItsManualPageTheReadmeAndTheLicence) {
    const std::string f = CAR_UPDATE_TARBALL_FOLDER;
    const fs::path source = PROJECT_SOURCE_DIR;
    std::vector<std::string> expected{f + "/LICENSE", f + "/README.md", f + "/car_update", f + "/car_update.6"};
    for (const std::string &doc : filesUnder(source / "docs")) {
        expected.push_back(f + "/docs/" + doc);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder(dir_), expected);
    EXPECT_EQ(contents(folder() / "README.md"), contents(source / "README.md"));
    EXPECT_EQ(contents(folder() / "LICENSE"), contents(source / "LICENSE"));
    EXPECT_EQ(contents(folder() / "car_update.6"), contents(source / "man/car_update.6"));
    EXPECT_EQ(fs::status(folder() / "car_update").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // Owned by root, so that unpacking it as root gives no other user the files.
    const Ran listing = runWithoutTerminal({TAR, "-tvzf", CAR_UPDATE_TARBALL, "--numeric-owner"});
    for (const std::string &line : linesOf(listing.output)) {
        EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
    }
}

// Covers: every picture and page the README and its pages point to, by a
// link within the tarball, is in the tarball.
TEST_F(LinuxTarball, EveryLinkOfItsReadmeFindsItsFile) {
    const std::regex link(R"(\]\(([^)#:]+)(#[^)]*)?\))");
    std::vector<fs::path> pages{folder() / "README.md"};
    for (const std::string &doc : filesUnder(folder() / "docs")) {
        if (doc.ends_with(".md")) {
            pages.push_back(folder() / "docs" / doc);
        }
    }
    int links = 0;
    for (const fs::path &page : pages) {
        const std::string text = contents(page);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            ++links;
            const fs::path target = page.parent_path() / (*it)[1].str();
            EXPECT_TRUE(fs::is_regular_file(target)) << page.lexically_relative(folder()).string() << " points to "
                                                     << (*it)[1].str() << ", not in the tarball";
        }
    }
    EXPECT_GE(links, 7) << "the README's links to its picture and pages were not found";
}

TEST_F(LinuxTarball, ItsGameIsLinkedStaticallySoThatItRunsOnAnyLinux) {
    const std::string game = (folder() / "car_update").string();
    const Ran headers = runWithoutTerminal({CMAKE_READELF, "--program-headers", "--wide", game});
    ASSERT_TRUE(succeeded(headers)) << "readelf cannot read " << game;
    EXPECT_EQ(headers.output.find("INTERP"), std::string::npos) << "it asks for a dynamic loader:\n" << headers.output;
    const Ran dynamic = runWithoutTerminal({CMAKE_READELF, "--dynamic", "--wide", game});
    EXPECT_EQ(dynamic.output.find("(NEEDED)"), std::string::npos) << "it needs shared libraries:\n" << dynamic.output;
}

TEST_F(LinuxTarball, ItsGameRunsAWholeRaceInATerminal) {
    PtyOptions options;
    options.command = {(folder() / "car_update").string()};
    GameInPty game(options);
    expectWholeRace(game);
}
#endif

#ifdef CAR_UPDATE_ZIP
// Text as Windows editors want it: every line ended by CR LF.
std::string withCrLf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// The zip, unpacked as a player would: one folder.
class WindowsZip : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        ASSERT_TRUE(fs::exists(CAR_UPDATE_ZIP))
            << CAR_UPDATE_ZIP << " is missing: make it with the windows-package workflow";
        ASSERT_TRUE(succeeded(runWithoutTerminal({"/usr/bin/unzip", "-q", CAR_UPDATE_ZIP, "-d", dir_.string()})))
            << "unzip failed";
    }
    fs::path folder() const { return dir_ / ("car_update-" CAR_UPDATE_VERSION "-win64"); }
    std::string game() const { return (folder() / "car_update.exe").string(); }
};

TEST_F(WindowsZip, HasTheGameTheReadmeAndTheLicenceAsText) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LICENSE.txt", "README.txt", "car_update.exe"}));
    EXPECT_EQ(contents(game()).substr(0, 2), "MZ") << "not a Windows program";
    EXPECT_EQ(contents(folder() / "LICENSE.txt"), withCrLf(contents(fs::path(PROJECT_SOURCE_DIR) / "LICENSE")));
}

// The README for Windows players: UTF-8 that Notepad knows for such by its
// byte-order mark, CR LF line ends, short, and telling how to start the
// game, its keys and the console it needs.
TEST_F(WindowsZip, ItsReadmeIsForWindowsPlayers) {
    const std::string text = contents(folder() / "README.txt");
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF")) << "no UTF-8 byte-order mark";
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            lines += 1;
            EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a line ended by LF alone, line " << lines;
        } else if (text[at] == '\r') {
            EXPECT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << "a CR alone, after line " << lines;
        }
    }
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_LT(lines, 100u) << "not a short README";
    std::string source = contents(fs::path(PROJECT_SOURCE_DIR) / "packaging/windows/README.txt");
    source.replace(source.find("@PROJECT_VERSION@"), std::string("@PROJECT_VERSION@").size(), CAR_UPDATE_VERSION);
    EXPECT_EQ(text, "\xEF\xBB\xBF" + withCrLf(source));
    for (const std::string shown :
         {"car_update " CAR_UPDATE_VERSION " for Windows", "double-click car_update.exe",
          "Command Prompt, PowerShell or Windows Terminal", "20 × 23 cells", "20 columns, 23 rows", "← → ↑ ↓",
          "arrow keys", "Ctrl-C", "Enter", "GAME OVER", "MIT License", "LICENSE.txt"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << "does not tell: " << shown;
    }
    for (const std::string elsewhere : {"apt", "cmake", "Debian", "docs/race.png"}) {
        EXPECT_EQ(text.find(elsewhere), std::string::npos) << "tells a Windows player of " << elsewhere;
    }
}

// What a tool of this system prints, run without a terminal.
std::string printed(std::vector<std::string> argv) {
    const Ran ran = runWithoutTerminal(std::move(argv));
    return succeeded(ran) ? ran.output : "(failed: " + std::to_string(ran.status) + ")";
}

// The game's resources as Explorer reads them: the icon group's images,
// each the desktop icon's PNG of its size; the version information of the
// Details tab; the manifest.
TEST_F(WindowsZip, ItsGameHasTheBoardsIconItsVersionAndAManifest) {
    const std::string listed = printed({WRESTOOL, "--list", game()});
    EXPECT_NE(listed.find("--type=14 --name=1 "), std::string::npos) << "no icon group:\n" << listed;

    // The icon group, as an .ico file, and its images' sizes.
    const std::string ico = (dir_ / "car_update.ico").string();
    ASSERT_TRUE(succeeded(runWithoutTerminal({WRESTOOL, "--extract", "--type=14", "--output=" + ico, game()})));
    std::vector<std::string> sizes;
    for (const std::string &line : linesOf(printed({ICOTOOL, "--list", ico}))) {
        std::smatch found;
        if (std::regex_search(line, found, std::regex("--width=([0-9]+) --height=([0-9]+) --bit-depth=32"))) {
            sizes.push_back(found[1].str() + "x" + found[2].str());
        }
    }
    std::vector<std::string> expected;
    for (const int size : iconSizes) {
        expected.push_back(std::to_string(size) + "x" + std::to_string(size));
    }
    EXPECT_EQ(sizes, expected) << "the icon's images, 32 bits a pixel";
    // Image N of the group is the PNG of the Nth size, byte for byte.
    for (std::size_t n = 0; n < std::size(iconSizes); ++n) {
        const std::string side = std::to_string(iconSizes[n]);
        const Ran image =
            runWithoutTerminal({WRESTOOL, "--extract", "--raw", "--type=3", "--name=" + std::to_string(n + 1), game()});
        EXPECT_EQ(image.output,
                  contents(fs::path(PROJECT_SOURCE_DIR) / "packaging/icons" / (side + "x" + side) / "car_update.png"))
            << "icon image " << n + 1 << " is not the " << side << " pixel PNG";
    }

    // The version information, as pefile reads it: the fixed part, then the
    // strings.
    const std::string script = "import sys, pefile\n"
                               "pe = pefile.PE(sys.argv[1])\n"
                               "f = pe.VS_FIXEDFILEINFO[0]\n"
                               "for name, ms, ls in (('file', f.FileVersionMS, f.FileVersionLS),\n"
                               "                     ('product', f.ProductVersionMS, f.ProductVersionLS)):\n"
                               "    print(f'{name} {ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}')\n"
                               "for info in pe.FileInfo[0]:\n"
                               "    if info.Key == b'StringFileInfo':\n"
                               "        for table in info.StringTable:\n"
                               "            for key, value in table.entries.items():\n"
                               "                print(key.decode() + '=' + value.decode())\n";
    const std::vector<std::string> version = linesOf(printed({DEBIAN_PYTHON3, "-c", script, game()}));
    std::string copyright;
    for (const std::string &line : linesOf(contents(fs::path(PROJECT_SOURCE_DIR) / "LICENSE"))) {
        copyright = copyright.empty() && line.starts_with("Copyright ") ? line : copyright;
    }
    const std::string quad = std::string(CAR_UPDATE_VERSION) + ".0";
    for (const std::string &line : std::vector<std::string>{
             "file " + quad, "product " + quad, std::string("FileVersion=" CAR_UPDATE_VERSION),
             std::string("ProductVersion=" CAR_UPDATE_VERSION), std::string("ProductName=car_update"),
             std::string("FileDescription=car_update: a car race in the console"),
             std::string("OriginalFilename=car_update.exe"), "LegalCopyright=" + copyright + ". MIT License"}) {
        EXPECT_NE(std::find(version.begin(), version.end(), line), version.end())
            << "no " << line << " in:\n"
            << printed({DEBIAN_PYTHON3, "-c", script, game()});
    }

    // The manifest: run as whoever starts it, never elevated, and the
    // Windows versions it is written for.
    const std::string manifest =
        runWithoutTerminal({WRESTOOL, "--extract", "--raw", "--type=24", "--name=1", game()}).output;
    for (const std::string &part :
         std::vector<std::string>{"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                                  "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", // 10 and 11
                                  "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>", // 8.1
                                  "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>", // 8
                                  "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>", // 7
                                  "version=\"" + quad + "\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << "no " << part << " in the manifest:\n" << manifest;
    }
}

// --help, run under Wine as Command Prompt would (a prefix of its own in the
// build tree, no display): the console's keys, not a POSIX terminal's.
TEST_F(WindowsZip, ItsGameTellsTheConsolesKeys) {
    const std::string wine = std::string(PACKAGE_TEST_DIR) + "/wine";
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "LC_ALL=C.UTF-8",
                                            "WINEDEBUG=-all",
                                            "WINEPREFIX=" + wine + "/prefix",
                                            "HOME=" + wine + "/home",
                                            "TMPDIR=" + wine + "/tmp",
                                            "XDG_CONFIG_HOME=" + wine + "/home/.config",
                                            "XDG_DATA_HOME=" + wine + "/home/.local/share",
                                            "XDG_CACHE_HOME=" + wine + "/home/.cache"};
    fs::create_directories(wine + "/tmp");
    // The prefix made first, on its own: its programs outlive the first call.
    ASSERT_TRUE(succeeded(runWithoutTerminal(
        {"/bin/sh", "-c", "\"$0\" wineboot --init >/dev/null 2>&1; wineserver -w", WINE}, environment)))
        << "Wine cannot make its prefix";
    const Ran help = runWithoutTerminal({WINE, game(), "--help"}, environment);
    EXPECT_TRUE(succeeded(help)) << "wait status " << help.status;
    EXPECT_TRUE(help.output.starts_with("car_update: a car race on a 20 x 20 road")) << help.output;
    for (const std::string told : {"the arrow keys steer; Ctrl-C or Ctrl-Break", "at least 20 columns and 23 rows",
                                   "README.txt, beside car_update.exe"}) {
        EXPECT_NE(help.output.find(told), std::string::npos) << "does not tell: " << told << "\n" << help.output;
    }
    for (const std::string posix : {"Ctrl-Z", "fg resumes", "man 6"}) {
        EXPECT_EQ(help.output.find(posix), std::string::npos) << "tells of " << posix << "\n" << help.output;
    }
    const Ran version = runWithoutTerminal({WINE, game(), "--version"}, environment);
    EXPECT_EQ(version.output, "car_update " CAR_UPDATE_VERSION "\r\n") << "a Windows line";
    runWithoutTerminal({"/bin/sh", "-c", "wineserver -w"}, environment);
}
#endif

} // namespace

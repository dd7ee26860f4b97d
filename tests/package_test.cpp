// The packages as a player gets them. The Debian package, unpacked as dpkg
// would install it: its game runs a whole race, and its fields say what it
// is and what it needs. The Windows zip: the game, and the README and the
// licence as Windows text files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vterm_screen.h"
#include "without_terminal.h"

namespace {

namespace fs = std::filesystem;

bool succeeded(const Ran &ran) { return WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0; }

std::string contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

#ifdef CAR_UPDATE_ZIP
// Text as Windows editors want it: every line ended by CR LF.
std::string withCrLf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

class WindowsZip : public Scratch {};

TEST_F(WindowsZip, HasTheGameTheReadmeAndTheLicenceAsText) {
    ASSERT_TRUE(fs::exists(CAR_UPDATE_ZIP))
        << CAR_UPDATE_ZIP << " is missing: make it with the windows-package workflow";
    ASSERT_TRUE(succeeded(runWithoutTerminal({"/usr/bin/unzip", "-q", CAR_UPDATE_ZIP, "-d", dir_.string()})))
        << "unzip failed";
    const fs::path folder = dir_ / ("car_update-" CAR_UPDATE_VERSION "-win64");
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LICENSE.txt", "README.txt", "car_update.exe"}));
    EXPECT_EQ(contents(folder / "car_update.exe").substr(0, 2), "MZ") << "not a Windows program";
    const fs::path source = PROJECT_SOURCE_DIR;
    EXPECT_EQ(contents(folder / "README.txt"), withCrLf(contents(source / "README.md")));
    EXPECT_EQ(contents(folder / "LICENSE.txt"), withCrLf(contents(source / "LICENSE")));
}
#endif

} // namespace

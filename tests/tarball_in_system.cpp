// The Linux tarball on another Linux system, as a player there gets it:
// unpacked by that system's own tar, and its game run there, chrooted, in a
// pseudo-terminal of that system through a whole race.
//
//   tarball_in_system ROOT TARBALL
//
// ROOT is the system's root directory, with /proc, /dev and /dev/pts mounted
// in it (its own instance of devpts with /dev/ptmx leading to it, or this
// machine's /dev bound in). Needs root, for chroot. The unpacked folder is
// removed again whatever the outcome.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "game_in_pty.h"
#include "whole_race.h"
#include "without_terminal.h"

namespace {

namespace fs = std::filesystem;

fs::path root;
fs::path tarball;
const char *const chroot = "/usr/sbin/chroot";

// A line of the system's /etc/os-release, such as PRETTY_NAME="...".
std::string osRelease(const std::string &name) {
    std::ifstream in(root / "etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + "=")) {
            return line.substr(name.size() + 1);
        }
    }
    return "";
}

// A folder in the system's /tmp, with the tarball unpacked in it by the
// system's tar; `inside` is its path as seen from the system.
class TarballInSystem : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "chroot needs root";
        ASSERT_TRUE(fs::exists(root / "etc/os-release")) << root << " is not a system's root: no etc/os-release";
        ASSERT_TRUE(fs::exists(root / "proc/self/exe")) << "no /proc in " << root << ": mount it first";
        ASSERT_TRUE(fs::exists(root / "dev/null") && fs::exists(root / "dev/ptmx") && fs::exists(root / "dev/pts"))
            << "no /dev with /dev/pts in " << root << ": mount them first";
        ASSERT_TRUE(fs::is_regular_file(tarball)) << "no tarball " << tarball;
        std::cout << "in " << osRelease("PRETTY_NAME") << std::endl;
        std::string pattern = (root / "tmp/car_update-tarball-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a folder in " << root << "/tmp";
        dir_ = pattern;
        inside_ = "/" + dir_.lexically_relative(root).string();
        fs::copy_file(tarball, dir_ / tarball.filename());
        const Ran unpacked = runWithoutTerminal(
            {chroot, root.string(), "/bin/tar", "-xzf", (inside_ / tarball.filename()).string(), "-C", inside_});
        ASSERT_TRUE(WIFEXITED(unpacked.status) && WEXITSTATUS(unpacked.status) == 0)
            << "the system's tar cannot unpack " << tarball.filename() << ": wait status " << unpacked.status;
        fs::remove(dir_ / tarball.filename());
    }
    void TearDown() override {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    fs::path dir_;    // on this machine
    fs::path inside_; // in the system
};

TEST_F(TarballInSystem, ItsGameRunsAWholeRaceThere) {
    // The tarball holds one folder, the game in it.
    fs::path folder;
    int entries = 0;
    for (const auto &entry : fs::directory_iterator(dir_)) {
        folder = entry.path().filename();
        ++entries;
    }
    ASSERT_EQ(entries, 1) << "the tarball holds more than one folder";
    ASSERT_TRUE(fs::exists(dir_ / folder / "car_update")) << "no car_update in the tarball's folder " << folder;
    PtyOptions options;
    options.ptmx = (root / "dev/ptmx").string();
    options.command = {chroot, root.string(), (inside_ / folder / "car_update").string()};
    options.environment["HOME"] = "/root";
    GameInPty game(options);
    expectWholeRace(game);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: tarball_in_system ROOT TARBALL" << std::endl;
        return 2;
    }
    std::error_code error;
    root = fs::canonical(argv[1], error);
    tarball = fs::canonical(argv[2], error);
    return RUN_ALL_TESTS();
}

// The life of each file qmarch-midi writes, without its command line: made
// under a name of its own, exclusively; given its name only once whole, and
// never over a file that is there without force, nor over the song itself;
// gone again when it is not whole or the run is stopped by a signal.
#include "harness.h"
#include "qmarch-midi.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh, empty folder in the scratch directory.
std::string Folder(const std::string &name) {
    std::string path = ScratchDir() + "/" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    return path;
}

std::set<std::string> Names(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Writes bytes into an open target.
void Put(const Target &target, const std::string &bytes) {
    ASSERT_TRUE(WriteTarget(target.fileh, reinterpret_cast<const unsigned char *>(bytes.data()),
                            bytes.size()));
}

// Makes a file as a conversion does: the target opened, the bytes written,
// then closed, whole or not. What closing it gave.
int Make(const std::string &path, const std::string &bytes, bool whole, bool force) {
    Target target = TargetFor(path);
    EXPECT_EQ(OpenTarget(target), 0) << path;
    Put(target, bytes);
    return CloseTarget(target, whole, force);
}

TEST(OutputFile, WholeTakesItsNameAndLeavesNoTemporary) {
    std::string folder = Folder("whole");
    Target target = TargetFor(folder + "/song.snd.mid");
    ASSERT_EQ(OpenTarget(target), 0);
    EXPECT_EQ(target.temp, folder + "/song.snd.mid.tmp");
    EXPECT_EQ(Names(folder), std::set<std::string>{"song.snd.mid.tmp"})
        << "made under a name of its own";
    Put(target, "MThd");
    EXPECT_EQ(CloseTarget(target, true, false), 0);
    EXPECT_EQ(Names(folder), std::set<std::string>{"song.snd.mid"});
    EXPECT_EQ(ReadWhole(folder + "/song.snd.mid"), "MThd");
}

TEST(OutputFile, NotWholeLeavesNothing) {
    std::string folder = Folder("broken");
    for (bool force : {false, true}) {
        EXPECT_EQ(Make(folder + "/song.snd.mid", "MTh", false, force), 0);
        EXPECT_TRUE(Names(folder).empty()) << "force " << force;
    }
}

TEST(OutputFile, NoFileReplacedWithoutForce) {
    std::string folder = Folder("there");
    std::string path = folder + "/song.snd.mid";
    std::string song = WriteScratch("there.snd", SoundFile(Hex("00 FC")));
    auto infile = std::make_unique<InputFile>();
    ASSERT_TRUE(OpenFile(*infile, song.c_str()));
    WriteScratch("there/song.snd.mid", "old");
    EXPECT_EQ(MayWrite(*infile, TargetFor(path), false), kThereAlready);
    EXPECT_EQ(MayWrite(*infile, TargetFor(path), true), 0);
    // One that appears while the song is written is kept, and the new goes.
    std::filesystem::remove(path);
    Target target = TargetFor(path);
    ASSERT_EQ(OpenTarget(target), 0);
    Put(target, "new");
    WriteScratch("there/song.snd.mid", "old");
    EXPECT_EQ(CloseTarget(target, true, false), kThereAlready);
    EXPECT_EQ(Names(folder), std::set<std::string>{"song.snd.mid"});
    EXPECT_EQ(ReadWhole(path), "old");
    // With force, replaced.
    EXPECT_EQ(Make(path, "new", true, true), 0);
    EXPECT_EQ(ReadWhole(path), "new");
    CloseFile(*infile);
}

TEST(OutputFile, TemporaryOfAnotherRunIsLeftAsItWas) {
    // A run beside this one, or one that was stopped, left its temporary
    // file: a name of its own is taken, never that file written into.
    std::string folder = Folder("leftover");
    const std::string leftover(100, 'x');
    WriteScratch("leftover/song.snd.mid.tmp", leftover);
    Target target = TargetFor(folder + "/song.snd.mid");
    ASSERT_EQ(OpenTarget(target), 0);
    EXPECT_EQ(target.temp, folder + "/song.snd.mid.tmp1");
    Put(target, "MThd");
    EXPECT_EQ(CloseTarget(target, true, false), 0);
    EXPECT_EQ(ReadWhole(folder + "/song.snd.mid"), "MThd");
    EXPECT_EQ(ReadWhole(folder + "/song.snd.mid.tmp"), leftover);
}

TEST(OutputFile, NeverOverTheSongItself) {
    std::string folder = Folder("itself");
    std::string song = WriteScratch("itself/song.snd", SoundFile(Hex("00 FC")));
    std::filesystem::create_symlink(song, folder + "/link.mid");
    std::filesystem::create_hard_link(song, folder + "/hard.mid");
    WriteScratch("itself/other.mid", "other");
    auto infile = std::make_unique<InputFile>();
    ASSERT_TRUE(OpenFile(*infile, song.c_str()));
    for (const char *name : {"song.snd", "link.mid", "hard.mid"})
        EXPECT_EQ(MayWrite(*infile, TargetFor(folder + "/" + name), true), kInputIsOutput) << name;
    EXPECT_EQ(MayWrite(*infile, TargetFor(folder + "/other.mid"), true), 0);
    CloseFile(*infile);
}

// Starts a child that makes song.snd.mid in folder, writes half of it, then
// raises sig before it writes the rest; `before` runs first in the child.
// How the child ended, as waitpid says.
int StoppedMidway(const std::string &folder, int sig, void (*before)()) {
    pid_t child = fork();
    if (child == 0) {
        before();
        PrepareOutput();
        Target target = TargetFor(folder + "/song.snd.mid");
        if (OpenTarget(target) != 0 ||
            !WriteTarget(target.fileh, reinterpret_cast<const unsigned char *>("MT"), 2))
            _exit(10);
        (void)raise(sig);
        if (!WriteTarget(target.fileh, reinterpret_cast<const unsigned char *>("hd"), 2))
            _exit(11);
        _exit(CloseTarget(target, true, false) == 0 ? 0 : 12);
    }
    int status = 0;
    (void)waitpid(child, &status, 0);
    return status;
}

TEST(OutputFile, StopBySignalRemovesTheFileBeingMade) {
    SKIP_UNDER_EMULATION("the emulator catches every signal itself");
    std::string folder = Folder("stopped");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int status = StoppedMidway(folder, sig, [] {});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        EXPECT_TRUE(Names(folder).empty()) << "signal " << sig;
    }
}

TEST(OutputFile, SignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup, or in a shell's background job.
    SKIP_UNDER_EMULATION("the emulator catches every signal itself");
    std::string folder = Folder("ignored");
    int status = StoppedMidway(folder, SIGHUP, [] { (void)std::signal(SIGHUP, SIG_IGN); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Names(folder), std::set<std::string>{"song.snd.mid"});
    EXPECT_EQ(ReadWhole(folder + "/song.snd.mid"), "MThd");
}

} // namespace

// The built program as another process of the same user sees it: its
// environment block and its core file limit. The program runs as an ordinary
// user (uid 65534 when the test itself runs as root), on a real X server and
// the hermetic bench (see CMakeLists.txt).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Bench.h"
#include "OneTokenProcessFixture.h"
#include "XProcess.h"

namespace {

using bench::MachineRoot;

using bench::ChildProcess;
using namespace xprocess;
namespace fs = std::filesystem;

constexpr char kPasswordVariable[] = "KTINIT_CARD_PASSWORD";
// Test value only; never printed.
constexpr char kPassword[] = "62831853";
constexpr uid_t kOrdinaryUser = 65534;

// The soft and hard core file size of `pid`, as /proc shows them.
std::vector<std::string> CoreSizeLimits(pid_t pid) {
    std::istringstream limits(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
    const std::string label = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(label, 0) == 0) {
            std::istringstream values(line.substr(label.size()));
            std::string soft, hard;
            values >> soft >> hard;
            return {soft, hard};
        }
    }
    return {};
}

class SecretsProcessTest : public OneTokenProcessFixture {
  protected:
    SecretsProcessTest() : OneTokenProcessFixture("ktinit-secrets") {}

    void SetUp() override {
        OneTokenProcessFixture::SetUp();
        // Another user's program reads its copy from here.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    // The program started as an ordinary user would start it. As root: under
    // uid 65534, from a copy it can read, with a copy of the X authority file.
    ChildProcess StartAsOrdinaryUser(ScopedEnv& env) {
        std::vector<std::string> argv;
        if (MachineRoot()) {
            const fs::path program = dir / "ktinit";
            fs::copy_file(KTINIT_PROGRAM, program);
            fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
            if (const char* authority = std::getenv("XAUTHORITY")) {
                const fs::path copy = dir / "Xauthority";
                fs::copy_file(authority, copy);
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
                env.Set("XAUTHORITY", copy.string());
            }
            // Root's runtime folder is not the user's.
            env.Set("XDG_RUNTIME_DIR", std::nullopt);
            argv = {"setpriv", "--reuid=" + std::to_string(kOrdinaryUser),
                    "--regid=" + std::to_string(kOrdinaryUser), "--clear-groups", program.string()};
        } else {
            argv = {KTINIT_PROGRAM};
        }
        ChildProcess::Io io;
        io.outputFile = (dir / "output.txt").string();
        return ChildProcess(argv, io);
    }
};

// Another process of the same user can neither read the card password from the
// environment block nor get a core file of the running program.
TEST_F(SecretsProcessTest, EnvironmentAndCoreFilesHoldNoSecret) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    env.Set(kPasswordVariable, std::string(kPassword));
    ChildProcess program = StartAsOrdinaryUser(env);
    // The window shows after the program has read its settings.
    ASSERT_FALSE(WaitForMainWindow(program.Pid()).empty())
        << ReadFile((dir / "output.txt").string());

    const std::string proc = "/proc/" + std::to_string(program.Pid());
    if (MachineRoot()) {
        struct stat info {};
        ASSERT_EQ(::stat((proc + "/environ").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "the environment block belongs to the program's user, "
                                      "who may read it and attach a debugger";
        const std::string block = ReadFile(proc + "/environ");
        ASSERT_FALSE(block.empty());
        EXPECT_NE(block.find("QT_QPA_PLATFORM=xcb"), std::string::npos);
        EXPECT_TRUE(block.find(kPassword) == std::string::npos)
            << "the environment block still holds the card password";
    } else {
        // Our own uid: the block is either closed to us or holds no password.
        const std::string block = ReadFile(proc + "/environ");
        EXPECT_TRUE(block.find(kPassword) == std::string::npos)
            << "the environment block still holds the card password";
    }
    EXPECT_EQ(CoreSizeLimits(program.Pid()), (std::vector<std::string>{"0", "0"}));
}

}  // namespace

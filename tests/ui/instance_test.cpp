// One instance per account: a second start raises the first and ends, a
// socket left by a killed instance does not block the next start, and a
// wrong topic is refused. The program runs in a network namespace of its
// own with loopback only, so nothing it does can leave the machine.
#include "support/unix_peer.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/process.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "tracelog.h"
#include "ui/single_instance.h"
#include "ui_env.h"
#include "wexa_codec.h"
#include "wexa_tables.h"
#include "x11_shot.h"

#include <wx/uiaction.h>

using uitest::Pump;
using uitest::PumpUntil;

namespace {

class Child : public wxProcess {
public:
    void OnTerminate(int /*pid*/, int status) override {
        exitStatus = status;
        ended = true;
    }
    bool ended = false;
    int exitStatus = -1;
};

// Starts a command; the returned process object reports its end.
std::pair<long, Child*> Start(const wxString& command) {
    auto* child = new Child;
    const long pid = wxExecute(command, wxEXEC_ASYNC, child);
    return {pid, child};
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does: what the service refuses is a trace line.
        WEXA::vInstallTrace();
        char tmpl[] = "/tmp/ui_inst_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root + "/home");
        std::filesystem::create_directories(root + "/run");
        chmod((root + "/run").c_str(), 0700);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        // A run that died left its namespace behind: remove those whose
        // test process is gone.
        std::system("for ns in $(ip netns list | awk '/^ui_inst_[0-9]+/ {print $1}'); do"
                    " kill -0 \"${ns#ui_inst_}\" 2>/dev/null || ip netns del \"$ns\"; done");
        netns = "ui_inst_" + std::to_string(getpid());
        ASSERT_EQ(std::system(("ip netns add " + netns).c_str()), 0);
        std::system(("ip netns exec " + netns + " ip link set lo up").c_str());
        build =
            std::getenv("VELMAR_BUILD_DIR") ? std::getenv("VELMAR_BUILD_DIR") : VELMAR_BUILD_DIR;
        wxTheApp->SetAppName("velmar");
        instanceName = wxString::Format("%s_%s", wxTheApp->GetAppName(), wxGetUserId());
    }
    void TearDown() override {
        std::system(("ip netns del " + netns + " 2>/dev/null").c_str());
        std::filesystem::remove_all(root);
    }

    wxString Program() const {
        return wxString::Format("ip netns exec %s %s/velmar", netns, build);
    }

    // Runs the probe client and returns its exit status, serving our own
    // event loop meanwhile (the service in this process answers through it).
    int Probe(const wxString& topic) {
        auto [pid, child] = Start(wxString::Format("%s/tests/ui/ui_ipc_probe %s %s", build,
                                                   velmar_ipc::szServiceEndpoint(), topic));
        if (pid <= 0) {
            delete child;
            return -1;
        }
        PumpUntil([c = child] { return c->ended; }, 20000);
        const int status = child->ended ? child->exitStatus : -2;
        if (!child->ended) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            PumpUntil([c = child] { return c->ended; }, 5000);
        }
        if (child->ended) {
            delete child;
        }
        return status;
    }

    std::string root, netns, build;
    wxString instanceName;
};

} // namespace

TEST_F(InstanceTest, SecondStartRaisesTheFirstAndEnds) {
    wxSingleInstanceChecker checker;
    ASSERT_TRUE(checker.Create(instanceName));
    ASSERT_FALSE(checker.IsAnotherRunning());
    stServer server;
    ASSERT_TRUE(server.Create(velmar_ipc::szServiceEndpoint()));
    // The endpoint is a socket in a private directory, not a network port.
    struct stat st {};
    const std::string endpoint = velmar_ipc::szServiceEndpoint().ToStdString();
    ASSERT_EQ(lstat(endpoint.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(endpoint, root + "/run/velmar/wxMainApp");
    ASSERT_EQ(stat((root + "/run/velmar").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    wxDialog first(nullptr, wxID_ANY, "first");
    wxTheApp->SetTopWindow(&first);
    first.Show();
    // Mapped before the hide: a late map notice would mark it shown again
    // and pass for the raise.
    ASSERT_TRUE(PumpUntil([&first] { return uitest::Mapped(&first); }, 15000));
    first.Hide();
    ASSERT_FALSE(first.IsShown());

    auto [pid, child] = Start(Program());
    ASSERT_GT(pid, 0);
    if (!PumpUntil([c = child] { return c->ended; }, 30000)) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        PumpUntil([c = child] { return c->ended; }, 5000);
        FAIL() << "second instance did not end";
    }
    // wxEntry reports the false of OnInit as -1 (seen as 255 or -1).
    EXPECT_TRUE(child->exitStatus == 255 || child->exitStatus == -1) << child->exitStatus;
    delete child;
    EXPECT_TRUE(first.IsShown()) << "first instance was not raised";
    wxTheApp->SetTopWindow(nullptr);
}

TEST_F(InstanceTest, TopicIsMatchedWithoutCaseAndAnyOtherIsRefused) {
    stServer server;
    ASSERT_TRUE(server.Create(velmar_ipc::szServiceEndpoint()));
    wxDialog first(nullptr, wxID_ANY, "first");
    wxTheApp->SetTopWindow(&first);
    first.Hide();
    EXPECT_EQ(Probe("other"), 2);
    EXPECT_FALSE(first.IsShown()) << "a refused client changed the window";
    EXPECT_EQ(Probe("ONLY-ONE"), 0);
    EXPECT_TRUE(first.IsShown());
    first.Hide();
    EXPECT_EQ(Probe("only-one"), 0);
    EXPECT_TRUE(first.IsShown());
    wxTheApp->SetTopWindow(nullptr);
}

TEST_F(InstanceTest, SocketOfAKilledInstanceDoesNotBlockTheNextStart) {
    const std::string endpoint = velmar_ipc::szServiceEndpoint().ToStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto [pid, child] = Start(Program());
        ASSERT_GT(pid, 0);
        // Up when its service answers.
        int status = 2;
        for (int i = 0; i < 40 && status != 0 && !child->ended; ++i) {
            Pump(250);
            status = Probe("only-one");
        }
        ASSERT_EQ(status, 0) << "instance " << round << " never served";
        EXPECT_FALSE(child->ended) << "it ended as if another instance ran";
        kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(PumpUntil([c = child] { return c->ended; }, 10000));
        delete child;
        // What it leaves behind: the socket file with nobody listening.
        struct stat st {};
        EXPECT_EQ(lstat(endpoint.c_str(), &st), 0);
        EXPECT_EQ(Probe("only-one"), 2);
    }
}

// In a namespace whose only interface is down no interface is active: the
// program shows the box of code 8, never its window, and ends once the box
// is answered.
TEST_F(InstanceTest, NoActiveInterfaceShowsErrorEightAndEndsWithoutItsWindow) {
    ASSERT_EQ(std::system(("ip netns exec " + netns + " ip link set lo down").c_str()), 0);
    const std::string caption = WEXA::textDecode(WEXA::AsErrTitle[8]);
    const std::string title = wxString(L"Zendro測速軟體 VELMAR").utf8_string();
    const auto started = Start(Program());
    const long pid = started.first;
    Child* const child = started.second;
    ASSERT_GT(pid, 0);
    bool windowSeen = false;
    uitest::TopWindow box;
    const bool boxUp = PumpUntil(
        [&] {
            for (const auto& w : uitest::MappedTopWindows()) {
                windowSeen = windowSeen || w.title == title;
                if (w.title == caption) {
                    box = w;
                    return true;
                }
            }
            return false;
        },
        20000);
    EXPECT_TRUE(boxUp) << "no box titled " << caption;
    if (boxUp) {
        // Answer the box from the keyboard (focus follows the pointer).
        wxUIActionSimulator sim;
        sim.MouseMove(box.x + box.width / 2, box.y + box.height / 2);
        Pump(300);
        sim.Char(WXK_RETURN);
    }
    const bool ended = PumpUntil(
        [&] {
            for (const auto& w : uitest::MappedTopWindows()) {
                windowSeen = windowSeen || w.title == title;
            }
            return child->ended;
        },
        10000);
    EXPECT_TRUE(ended) << "the program did not end after the box";
    EXPECT_FALSE(windowSeen) << "the main window was shown";
    if (!ended) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        PumpUntil([c = child] { return c->ended; }, 5000);
    }
    if (child->ended) {
        delete child;
    }
}

// Hostile peers on the socket while the window runs: the window keeps
// serving its events, a proper second start still raises it at once, and the
// process does not grow.
TEST_F(InstanceTest, HostilePeersLeaveTheWindowResponsiveAndMemoryFlat) {
    stServer server;
    ASSERT_TRUE(server.Create(velmar_ipc::szServiceEndpoint()));
    const std::string endpoint = velmar_ipc::szServiceEndpoint().ToStdString();
    wxDialog first(nullptr, wxID_ANY, "first");
    wxTheApp->SetTopWindow(&first);
    first.Hide();
    const long before = vtest::ResidentKiB();
    const std::string attacks[] = {
        std::string("\x01\xff\xff\xff\xff\x00\x00\x00\x00", 9), // a 4 GiB length claim
        "localhost wxMa",                                       // partial, held open
        std::string("\x1b]0;pwned\x07\r\n", 12),                // garbage
    };
    std::vector<int> held;
    for (const std::string& a : attacks) {
        const int fd = vtest::ConnectUnix(endpoint);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, a.data(), a.size(), MSG_NOSIGNAL), static_cast<ssize_t>(a.size()));
        held.push_back(fd);
    }
    // The event loop keeps turning: a 20 ms timer fires through a second.
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&ticks](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    Pump(1000);
    timer.Stop();
    EXPECT_GE(ticks, 25) << "the window stopped serving its events";
    EXPECT_FALSE(first.IsShown()) << "a bad peer raised the window";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Probe("only-one"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    PumpUntil([&] { return first.IsShown(); }, 2000);
    EXPECT_TRUE(first.IsShown());
    for (int fd : held) {
        close(fd);
    }
    EXPECT_LT(vtest::ResidentKiB() - before, 8192) << "resident memory grew";
    EXPECT_EQ(server.counts().raised.load(), 1u);
    wxTheApp->SetTopWindow(nullptr);
}

// No runtime directory, and a home that another account could write to
// (it has put its own ".cache" there first): the program says so in its
// trace, never in a box, and runs on without the service.
TEST_F(InstanceTest, WithoutAPrivatePlaceTheProgramRunsWithoutTheService) {
    const std::string home = root + "/openhome";
    std::filesystem::create_directories(home + "/.cache");
    chmod(home.c_str(), 0777);
    chmod((home + "/.cache").c_str(), 0777);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((home + "/.cache").c_str(), 64917, 64917), 0);
    }
    const std::string err = root + "/stderr";
    const wxString command = wxString::Format(
        "sh -c \"exec ip netns exec %s env -u XDG_RUNTIME_DIR HOME=%s %s/velmar 2>%s\"", netns,
        home, build, err);
    const auto started = Start(command);
    const long pid = started.first;
    Child* const child = started.second;
    ASSERT_GT(pid, 0);
    const std::string want = "[single instance] no private directory; running without the service";
    const auto readErr = [&] {
        std::ifstream in(err);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(
        PumpUntil([&] { return readErr().find(want) != std::string::npos || child->ended; }, 20000))
        << readErr();
    EXPECT_NE(readErr().find("refusing " + home + ": open to other users"), std::string::npos)
        << readErr();
    Pump(1500);
    EXPECT_FALSE(child->ended) << "the program ended instead of running on";
    // Nothing was made in the open home.
    EXPECT_FALSE(std::filesystem::exists(home + "/.cache/velmar"));
    kill(static_cast<pid_t>(pid), SIGKILL);
    PumpUntil([c = child] { return c->ended; }, 10000);
    if (child->ended) {
        delete child;
    }
}

TEST(PrivateDir, OnlyADirectoryOfOurOwnClosedToOthersIsUsed) {
    WEXA::vInstallTrace();
    char tmpl[] = "/tmp/ui_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool ok;
    };
    const Case cases[] = {
        {"private", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true},
        {"open to the group",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0750);
         },
         false},
        {"open to all",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0777);
         },
         false},
        {"symbolic link",
         [&base](const std::string& p) {
             mkdir((base + "/target").c_str(), 0700);
             symlink((base + "/target").c_str(), p.c_str());
         },
         false},
        {"plain file",
         [](const std::string& p) {
             std::fclose(std::fopen(p.c_str(), "w"));
             chmod(p.c_str(), 0600);
         },
         false},
        {"someone else's",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             if (chown(p.c_str(), 65534, 65534) != 0) {
             }
         },
         geteuid() != 0},
        {"missing", [](const std::string&) {}, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = base + "/d" + std::to_string(i++);
        c.make(p);
        std::string why;
        EXPECT_EQ(velmar_ipc::bCheckPrivateDir(p, &why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
    }
    // The endpoint falls back to the home directory when the runtime
    // directory is unsafe.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const char* savedHome = std::getenv("HOME");
    const std::string savedHomeText = savedHome != nullptr ? savedHome : "";
    mkdir((base + "/home").c_str(), 0700);
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/d2").c_str(), 1); // open to all
    const wxString endpoint = velmar_ipc::szServiceEndpoint();
    EXPECT_EQ(endpoint, wxString::FromUTF8(base + "/home/.cache/velmar/wxMainApp"));
    if (saved != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved, 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    if (savedHome != nullptr) {
        setenv("HOME", savedHomeText.c_str(), 1);
    }
    std::filesystem::remove_all(base);
}

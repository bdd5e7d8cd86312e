// SPDX-License-Identifier: Apache-2.0

#include "pam/sudo_host.hpp"

using namespace pam_test;

namespace {

class Audit : public SudoTest {
  protected:
    // The command is accepted by the policy, by the approval plugin, and by sudo itself.
    int accept(const Command &command, std::vector<std::string> options = {}) {
        auto &audit = plugin<audit_plugin>("aaa_audit");
        EXPECT_EQ(open(audit, command.user, std::move(options)), 1) << error();
        const Texts info = command.info();
        const Texts arguments(command.arguments);
        const Texts none({});
        int result = 0;
        for (const unsigned type : {SUDO_POLICY_PLUGIN, SUDO_APPROVAL_PLUGIN, SUDO_FRONT_END}) {
            result = audit.accept("sudo", type, info.get(), arguments.get(), none.get(), &error_);
        }
        return result;
    }
    void close(int type, int status) { plugin<audit_plugin>("aaa_audit").close(type, status); }
};

TEST_F(Audit, RecordsStartAndEndOfACommand) {
    EXPECT_EQ(accept({"/bin/sh", {"sh", "-c", "exit 3"}}), 1);
    ASSERT_EQ(service_.requests().size(), 1u);
    close(SUDO_PLUGIN_WAIT_STATUS, W_EXITCODE(3, 0));
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].message_type, static_cast<uint32_t>(AAA_MT_ACCT_START));
    EXPECT_EQ(requests[1].message_type, static_cast<uint32_t>(AAA_MT_ACCT_STOP));
    EXPECT_NE(requests[0].session, 0u);
    EXPECT_EQ(requests[0].session, requests[1].session);
    EXPECT_EQ(requests[0].data, "");
    EXPECT_EQ(requests[1].data, "exit status 3");
    for (const Request &request : requests) {
        EXPECT_EQ(request.user, "alice");
        EXPECT_EQ(request.terminal, "pts/7");
        EXPECT_EQ(request.service, static_cast<uint32_t>(AAA_SVC_CMD));
        EXPECT_EQ(request.command, "/bin/sh -c exit\\ 3");
    }
}

TEST_F(Audit, TellsHowACommandEnded) {
    const std::vector<std::tuple<int, int, std::string>> ends{
        {SUDO_PLUGIN_WAIT_STATUS, W_EXITCODE(0, 0), "exit status 0"},
        {SUDO_PLUGIN_WAIT_STATUS, W_EXITCODE(255, 0), "exit status 255"},
        {SUDO_PLUGIN_WAIT_STATUS, SIGKILL, "signal 9"},
        {SUDO_PLUGIN_EXEC_ERROR, ENOENT, "not run: error 2"},
        {SUDO_PLUGIN_SUDO_ERROR, EPERM, "not run: error 1"},
        {SUDO_PLUGIN_NO_STATUS, 0, "unknown"}};
    for (const auto &[type, value, text] : ends) {
        EXPECT_EQ(accept({}), 1);
        close(type, value);
        EXPECT_EQ(service_.requests().back().data, text);
    }
}

TEST_F(Audit, RecordsNoEndOfWhatDidNotStart) {
    auto &audit = plugin<audit_plugin>("aaa_audit");
    EXPECT_EQ(open(audit, "alice", {}), 1);
    close(SUDO_PLUGIN_NO_STATUS, 0);  // sudoers refused
    EXPECT_EQ(open(audit, "alice", {}), 1);
    const Texts none({});
    EXPECT_EQ(audit.accept("sudo", SUDO_FRONT_END, nullptr, nullptr, nullptr, &error_), 1);  // sudo -v
    close(SUDO_PLUGIN_NO_STATUS, 0);
    EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(Audit, LetsCommandsRunWithoutAServiceUnlessToldOtherwise) {
    const std::string away = "socket=/nonexistent/socket";
    EXPECT_EQ(accept({}, {away}), 1);
    close(SUDO_PLUGIN_WAIT_STATUS, 0);
    EXPECT_TRUE(logged("the command of alice runs without it"));
    EXPECT_EQ(accept({}, {away, "unavailable=deny"}), -1);
    EXPECT_EQ(error(), "aaa_audit: the command is not recorded: the AAA service is not available");
    close(SUDO_PLUGIN_NO_STATUS, 0);
    EXPECT_EQ(accept({"/bin/id", {"id"}, "root"}, {away, "unavailable=deny"}), 1);
    close(SUDO_PLUGIN_WAIT_STATUS, 0);
}

TEST_F(Audit, MasksPasswordsInBothRecords) {
    EXPECT_EQ(accept({"/usr/bin/curl", {"curl", "ftp://bob:s3cret@192.0.2.1/x"}}), 1);
    close(SUDO_PLUGIN_WAIT_STATUS, 0);
    ASSERT_EQ(service_.requests().size(), 2u);
    for (const Request &request : service_.requests()) {
        EXPECT_EQ(request.command, "/usr/bin/curl ftp://bob:*@192.0.2.1/x");
    }
}

TEST_F(Audit, RecordsACommandThatIsTooLongByRefusingIt) {
    EXPECT_EQ(accept({"/bin/echo", {"echo", std::string(70000, 'x')}}), -1);
    close(SUDO_PLUGIN_NO_STATUS, 0);
    EXPECT_EQ(service_.requests().size(), 0u);
}

}  // namespace

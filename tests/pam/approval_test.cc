// SPDX-License-Identifier: Apache-2.0

#include "pam/sudo_host.hpp"

using namespace pam_test;

namespace {

class Approval : public SudoTest {
  protected:
    int check(const Command &command, std::vector<std::string> options = {}) {
        auto &approval = plugin<approval_plugin>("aaa_approval");
        EXPECT_EQ(open(approval, command.user, std::move(options)), 1) << error();
        const Texts info = command.info();
        const Texts arguments(command.arguments);
        const Texts none({});
        const int result = approval.check(info.get(), arguments.get(), none.get(), &error_);
        reason_ = error();
        approval.close();
        return result;
    }
    std::string reason_;
};

TEST_F(Approval, AsksForTheCommandOfTheUserWhoCalledSudo) {
    EXPECT_EQ(check({"/usr/bin/systemctl", {"systemctl", "restart", "a b"}}), 1);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, static_cast<uint32_t>(AAA_REQ_AUTHOR));
    EXPECT_EQ(requests[0].service, static_cast<uint32_t>(AAA_SVC_CMD));
    EXPECT_EQ(requests[0].user, "alice");
    EXPECT_EQ(requests[0].terminal, "pts/7");
    EXPECT_EQ(requests[0].command, "/usr/bin/systemctl restart a\\ b");
    EXPECT_EQ(requests[0].list, "default");
    EXPECT_EQ(printed, "");
}

TEST_F(Approval, AllowsAndDeniesAsTheServiceSays) {
    const std::vector<std::pair<uint32_t, int>> outcomes{{AAA_STAT_PASS, 1},    {AAA_STAT_NOT_REQUIRED, 1},
                                                         {AAA_STAT_BYPASS, 1},  {AAA_STAT_FAIL, 0},
                                                         {AAA_STAT_ABORT, 0},   {AAA_STAT_GETPASS, 0},
                                                         {AAA_STAT_GETDATA, 0}, {AAA_STAT_ERROR, 0},
                                                         {AAA_STAT_GETUSER, 0}, {99, 0}};
    for (const auto &[given, result] : outcomes) {
        service_.set([given = given](const Request &) { return status(given); });
        EXPECT_EQ(check({}), result) << "status " << given;
        EXPECT_EQ(reason_.empty(), result == 1);
    }
}

TEST_F(Approval, TellsTheReasonOfTheService) {
    service_.set([](const Request &) { return say(AAA_STAT_FAIL, "Not on\x1b[2J Sundays."); });
    EXPECT_EQ(check({}), 0);
    EXPECT_EQ(reason_, "aaa_approval: Not on?[2J Sundays.");
    EXPECT_EQ(printed, reason_ + "\n");
}

// An administrator finds the lines of the service by the id in the plugin's.
TEST_F(Approval, LogsARefusalWithTheIdOfTheRequest) {
    service_.set([](const Request &) { return status(AAA_STAT_FAIL); });
    EXPECT_EQ(check({}), 0);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].login, 0u);
    EXPECT_TRUE(logged("aaa_approval: [" + login_text(requests[0].login) + "] a command of alice"));
    EXPECT_EQ(check({}, {"socket=/nonexistent/socket"}), 0);
    EXPECT_TRUE(logged("[" + login_text(requests[0].login) + "] the AAA service is not available"))
        << "one run of sudo has one id";
}

TEST_F(Approval, DeniesWithoutAServiceExceptForThoseListed) {
    const std::string away = "socket=/nonexistent/socket";
    EXPECT_EQ(check({}, {away}), 0);
    EXPECT_EQ(reason_, "aaa_approval: the command is not authorized: the AAA service is not available");
    EXPECT_TRUE(logged("No such file or directory"));
    EXPECT_EQ(check({"/bin/id", {"id"}, "root"}, {away}), 1);
    EXPECT_EQ(check({}, {away, "unavailable=allow"}), 1);
    EXPECT_EQ(check({}, {away, "unavailable=deny"}), 0);
    EXPECT_EQ(check({}, {away, "except=bob,alice"}), 1);
    EXPECT_EQ(check({"/bin/id", {"id"}, "root"}, {away, "except=bob,alice"}), 0);
    for (const char *names :
         {"except=ali", "except=alice2", "except=", "except=,", "except=bob,,ali", "except=ALICE"}) {
        EXPECT_EQ(check({}, {away, names}), 0) << names;
    }
}

// Those who are listed are still refused when the service says so.
TEST_F(Approval, ObeysTheServiceForThoseListed) {
    service_.set([](const Request &) { return status(AAA_STAT_FAIL); });
    EXPECT_EQ(check({"/bin/id", {"id"}, "root"}, {"unavailable=allow"}), 0);
}

TEST_F(Approval, NeverCutsACommand) {
    Command command{"/bin/echo", {"echo", std::string(59989, 'x')}};
    EXPECT_EQ(check(command), 1);
    EXPECT_EQ(service_.requests().at(0).command, "/bin/echo " + command.arguments[1]);
    command.arguments[1] += "xx";
    EXPECT_EQ(check(command, {"unavailable=allow"}), 0);
    EXPECT_EQ(
        reason_,
        "aaa_approval: the command has 60001 characters, and the AAA service decides about at most 60000");
    EXPECT_EQ(service_.requests().size(), 1u);
}

// The user chooses the editor: SUDO_EDITOR=/usr/bin/id would make an edit look like a harmless command.
TEST_F(Approval, AsksForTheFilesOfSudoeditNotForTheEditor) {
    const Command edit{"/usr/bin/id",
                       {"id", "-x", "--", "/etc/shadow", "/etc/a b"},
                       "alice",
                       {"sudoedit=true", "sudoedit_nfiles=2"}};
    EXPECT_EQ(check(edit), 1);
    EXPECT_EQ(service_.requests().at(0).command, "sudoedit /etc/shadow /etc/a\\ b");
    for (const char *files : {"", "sudoedit_nfiles=", "sudoedit_nfiles=0", "sudoedit_nfiles=-1",
                              "sudoedit_nfiles=5", "sudoedit_nfiles=4294967295", "sudoedit_nfiles=x"}) {
        Command untold = edit;
        untold.more = {"sudoedit=true", files};
        EXPECT_EQ(check(untold), 0) << files;
    }
    EXPECT_EQ(service_.requests().size(), 1u);
    Command no_edit = edit;
    no_edit.more = {"sudoedit=false"};
    EXPECT_EQ(check(no_edit), 1);
    EXPECT_EQ(service_.requests().at(1).command, "/usr/bin/id -x -- /etc/shadow /etc/a\\ b");
}

TEST_F(Approval, MasksPasswordsInAddresses) {
    EXPECT_EQ(check({"/usr/bin/curl", {"curl", "ftp://bob:s3cret@192.0.2.1/x"}}), 1);
    EXPECT_EQ(service_.requests().at(0).command, "/usr/bin/curl ftp://bob:*@192.0.2.1/x");
}

// A mistake in sudo.conf must not keep the administrator out, nor let anyone in.
TEST_F(Approval, IgnoresOptionsThatItDoesNotUnderstand) {
    for (const std::string option :
         {"unavailable=alow", "unavailabe=allow", "allow", "timeout=x", "\x1b[2J"}) {
        printed.clear();
        EXPECT_EQ(check({}, {option}), 1);
        EXPECT_NE(printed.find("in sudo.conf is ignored: "), std::string::npos) << option;
        EXPECT_EQ(printed.find('\x1b'), std::string::npos);
        EXPECT_EQ(check({}, {option, "socket=/nonexistent/socket"}), 0) << option;
    }
}

TEST_F(Approval, RefusesUsersThatNoRequestCanCarry) {
    auto &approval = plugin<approval_plugin>("aaa_approval");
    EXPECT_EQ(open(approval, "", {}), -1);
    EXPECT_EQ(open(approval, std::string(254, 'u'), {}), -1);
    EXPECT_EQ(error(), "aaa_approval: sudo gives no user name that fits into a request");
    approval.close();
}

TEST_F(Approval, RefusesASudoWithAnotherInterface) {
    auto &approval = plugin<approval_plugin>("aaa_approval");
    EXPECT_EQ(open(approval, "alice", {}, SUDO_API_MKVERSION(2, 0)), -1);
    EXPECT_NE(error().find("plugin interface 2"), std::string::npos);
    approval.close();
}

TEST_F(Approval, ShowsItsVersion) {
    auto &approval = plugin<approval_plugin>("aaa_approval");
    EXPECT_EQ(open(approval, "alice", {}), 1);
    EXPECT_EQ(approval.show_version(0), 1);
    EXPECT_EQ(printed.find("aaa_approval of libaaautil version "), 0u);
    approval.close();
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
//
// login and acct against the example server, and against servers that send
// malformed messages.

#include <fcntl.h>

#include <thread>

#include "aaactl/client/scripted_server.hpp"
#include "aaactl/support/database_fixture.hpp"
#include "support/send_signal.hpp"
#include "support/terminal_process.hpp"

namespace {

using namespace aaactl_test;
using Result = aaactl_test::Run;  // a test has a Run of its own

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

#ifdef AAACTL_SERVER

// The example server as its users start it.
class AaactlLogin : public DatabaseTest {
  protected:
    void SetUp() override {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("AAA_SYSDB_PROVIDER", AAACTL_PROVIDER, 1);
            setenv("AAA_LOG", "none", 1);
            dup2(out[1], 1);
            dup2(open("/dev/null", O_WRONLY), 2);
            execl(AAACTL_SERVER, AAACTL_SERVER, socket_.c_str(), AAA_SOURCE_DIR "/examples/users.conf",
                  dir().path("accounting").c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        char ready[6] = "";
        ASSERT_EQ(read(out[0], ready, 5), 5);
        ASSERT_STREQ(ready, "ready");
        close(out[0]);
    }
    void TearDown() override {
        aaatest::send_signal(pid_, SIGTERM);
        int status = -1;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // In both forms, which must give the same answers.
    Result login(const std::vector<std::string> &more, const std::string &input) const {
        std::vector<std::string> args = {"login", socket_};
        args.insert(args.end(), more.begin(), more.end());
        const Result classic = aaactl(args, input);
        args.emplace_back("--session");
        const Result session = aaactl(args, input);
        EXPECT_EQ(classic.status, session.status) << session.out << session.err;
        if (!contains(classic.out, "\"form\"")) {
            EXPECT_EQ(classic.out, session.out);
        }
        return classic;
    }

    std::string socket_ = dir().path("socket");

  private:
    pid_t pid_ = -1;
};

TEST_F(AaactlLogin, AcceptsTheRightPassword) {
    const Result run = login({"alice"}, "wonderland\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "=> PASS, \"Welcome\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "AAA_PRIV_LVL_ATTR")) << run.out;
    EXPECT_TRUE(contains(run.out, "alice: accepted\n")) << run.out;
    const auto json = login({"alice", "--json"}, "wonderland").json();
    EXPECT_EQ(json["verdict"], "accepted");
    EXPECT_EQ(json["form"], "classic");
    EXPECT_EQ(json["steps"].size(), 1u);
    EXPECT_EQ(json["steps"][0]["status"].dump(), R"({"number":1,"name":"PASS"})");
    EXPECT_EQ(json["steps"][0]["message"], "Welcome");
    EXPECT_EQ(json["steps"][0]["attributes"].size(), 3u);
    EXPECT_EQ(json["steps"][0]["attributes"][2]["attribute"], "AAA_PRIV_LVL_ATTR");
    EXPECT_EQ(json["steps"][0]["attributes"][2]["number"], 15);
}

TEST_F(AaactlLogin, DeniesTheWrongOne) {
    const Result run = login({"alice", "--authorize", "show version"}, "rabbit\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "=> FAIL, \"Password is wrong\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "alice: denied\n"));
    EXPECT_FALSE(contains(run.out, "authorization")) << "authorization of an unknown user: " << run.out;
    EXPECT_FALSE(contains(run.out + run.err, "rabbit"));
}

TEST_F(AaactlLogin, AsksForAnotherUserWhenTheServerDoes) {
    const Result alone = login({"mallory"}, "wonderland\n");
    EXPECT_EQ(alone.status, 1);
    EXPECT_TRUE(contains(alone.out, "=> GETUSER, \"User is not known here\"")) << alone.out;
    const Result answered = login({"mallory"}, "x\nbob\nlooking-glass\n");
    EXPECT_EQ(answered.status, 0) << answered.out;
    EXPECT_TRUE(contains(answered.out, "authentication of mallory")) << answered.out;
    EXPECT_TRUE(contains(answered.out, "bob: accepted\n")) << answered.out;
}

TEST_F(AaactlLogin, AuthorizesEachCommand) {
    const Result both =
        login({"alice", "--authorize", "show version", "--authorize", "reload", "--authorize", "ping 1"},
              "wonderland\n");
    EXPECT_EQ(both.status, 1) << both.out;
    EXPECT_TRUE(contains(both.out, "authorization of show version")) << both.out;
    EXPECT_TRUE(contains(both.out, "=> FAIL, \"Command is not allowed\"")) << both.out;
    EXPECT_TRUE(contains(both.out, "authorization of ping 1"))
        << "the one after the refused one: " << both.out;
    EXPECT_TRUE(contains(both.out, "\nalice: accepted; 1 of 3 commands: reload denied\n")) << both.out;
    const auto json = login({"alice", "--authorize", "reload", "--json"}, "wonderland\n").json();
    EXPECT_EQ(json["verdict"], "denied");
    EXPECT_EQ(json["login"], "accepted");
    EXPECT_EQ(json["refused_commands"].dump(), R"(["reload"])");
    const Result allowed = login({"alice", "--authorize", "show version"}, "wonderland\n");
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_TRUE(contains(allowed.out, "\nalice: accepted\n")) << allowed.out;
}

TEST_F(AaactlLogin, ShowsNoPasswordOfAnAddressInACommand) {
    const Result run =
        login({"alice", "--authorize", "copy ftp://backup:s3cret@192.0.2.7/f x"}, "wonderland\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "ftp://backup:*@192.0.2.7")) << run.out;
    EXPECT_FALSE(contains(run.out + run.err, "s3cret"));
    EXPECT_FALSE(contains(run.out + run.err, "wonderland"));
}

TEST_F(AaactlLogin, RecordsAccounting) {
    for (const char *record : {"start", "update", "stop"}) {
        const Result text = aaactl({"acct", socket_, record, "alice", "--session-id", "99", "--line", "vty3",
                                    "--remote-addr", "192.0.2.9"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(contains(text.out, "accounting " + std::string(record) + " of alice")) << text.out;
        EXPECT_TRUE(contains(text.out, "=> recorded")) << text.out;
        const Result json =
            aaactl({"acct", socket_, record, "bob", "--session-id", "7", "--session", "--json"});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.json()["verdict"], "accepted");
        EXPECT_EQ(json.json()["session_id"], 7);
        EXPECT_EQ(json.json()["steps"][0]["request"], "accounting " + std::string(record));
    }
    const std::string records = dir().read("accounting");
    for (const char *kind : {"START", "UPDATE", "STOP"}) {
        EXPECT_TRUE(contains(
            records, "ACCT " + std::string(kind) + " user=alice tty=vty3 from=192.0.2.9 session=99\n"))
            << records;
        EXPECT_TRUE(contains(records, "ACCT " + std::string(kind) + " user=bob tty=- from=- session=7\n"))
            << records;
    }
}

TEST_F(AaactlLogin, SaysWhenARecordIsNotKept) {
    ASSERT_EQ(mkdir(dir().path("accounting").c_str(), 0700), 0);  // no file can be written there
    for (const char *form : {"--color=never", "--session"}) {
        const Result run = aaactl({"acct", socket_, "start", "alice", form});
        EXPECT_EQ(run.status, 6) << run.out;
        EXPECT_TRUE(contains(run.out, "=> not processed: ")) << run.out;
    }
}

#endif  // AAACTL_SERVER

// ---- refusals before anything is sent

TEST(AaactlClient, RefusesWhatCannotBeSent) {
    const TempDir dir;
    const std::string unused = dir.path("socket");
    const std::vector<std::vector<std::string>> wrong = {
        {"login", unused, std::string(254, 'u')},
        {"login", unused, ""},
        {"login", unused, "alice", "--service", "no-such"},
        {"login", unused, "alice", "--service", "32"},
        {"login", unused, "alice", "--line", std::string(32, 't')},
        {"login", unused, "alice", "--remote-addr", std::string(256, '1')},
        {"login", unused, "alice", "--timeout", "-1"},
        {"login", unused},
        {"acct", unused, "pause", "alice"},
    };
    for (const auto &args : wrong) {
        EXPECT_EQ(aaactl(args, "x\n").status, 2) << args.back();
    }
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"login", unused, "alice"},
                                               {"acct", unused, "start", "alice"},
                                               {"login", "/" + std::string(200, 'x'), "alice"}}) {
        const Result run = aaactl(args, "x\n");
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_TRUE(contains(run.err, "cannot connect")) << run.err;
    }
}

// ---- defective servers

class AaactlAnswer : public ::testing::Test {
  protected:
    // Runs login (or acct) with these answers.
    Result run(std::vector<Answer> answers, std::vector<std::string> args = {},
               const std::string &input = "s3cret\n", bool stay = false) {
        const std::string path = dir_.path("socket" + std::to_string(++count_));
        const ScriptedServer server(path, std::move(answers), stay);
        if (args.empty() || args[0].starts_with("--")) {
            args.insert(args.begin(), {"login", path, "alice"});
        } else {
            args.insert(args.begin() + 1, path);
        }
        Result result = aaactl(args, input);
        EXPECT_FALSE(contains(result.out + result.err, "s3cret")) << result.out << result.err;
        return result;
    }

    TempDir dir_;
    int count_ = 0;
};

TEST_F(AaactlAnswer, GarbageIsAMalformedReply) {
    std::string marked(400, '\xff');
    std::memcpy(marked.data(), "\x10\0\0\0", 4);
    for (const std::string &bytes :
         {std::string("x"), std::string(100, '\0'), std::string(500, 'A'), marked, std::string(70000, 'A')}) {
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"--color=never"}, {"--session"}, {"acct", "start", "alice"}}) {
            const Result result = run({always(bytes)}, args);
            EXPECT_EQ(result.status, 3) << bytes.size() << result.err;
            EXPECT_TRUE(contains(result.err, "malformed reply, byte ")) << result.err;
            EXPECT_FALSE(contains(result.out, "accepted")) << result.out;
        }
    }
}

TEST_F(AaactlAnswer, HalfAMessageIsNeverAccepted) {
    const std::string whole = classic_reply(status(AAA_STAT_PASS));
    EXPECT_EQ(run({always(whole)}).status, 0);
    for (size_t length = 1; length < whole.size(); length += 5) {
        const std::string cut = whole.substr(0, length);
        EXPECT_EQ(run({always(cut)}).status, 3) << length;
        EXPECT_EQ(run({always(with_length(cut))}).status, 3) << length;
    }
}

TEST_F(AaactlAnswer, NoWordOfAReplyMakesItCrash) {
    const std::string whole = classic_reply([](avlist *list) {
        status(AAA_STAT_FAIL)(list);
        add_text(list, AAA_REPLYMSG_ATTR, "no");
    });
    for (size_t at = 0; at + 4 <= whole.size(); at += 4) {
        std::string lie = whole;
        lie.replace(at, 4, 4, '\xff');
        const int exit = run({always(lie)}).status;
        EXPECT_TRUE(exit == 1 || exit == 3 || exit == 6) << at << ": " << exit;
    }
}

TEST_F(AaactlAnswer, AServerThatHangsUpOrSaysNothingIsNoServer) {
    const Result closed = run({always("")});
    EXPECT_EQ(closed.status, 5) << closed.err;
    EXPECT_TRUE(contains(closed.err, "closed the connection without a reply")) << closed.err;
    const Result silent = run({always("")}, {"--timeout", "1"}, "s3cret\n", true);
    EXPECT_EQ(silent.status, 5) << silent.err;
    EXPECT_TRUE(contains(silent.err, "no reply within 1 s")) << silent.err;
    const Result json = run({always("")}, {"--json"});
    EXPECT_EQ(json.status, 5);
    EXPECT_EQ(json.json()["error"]["exit"], 5);
}

TEST_F(AaactlAnswer, WhatStandsInTheReplyDecides) {
    const Fill nothing = [](avlist *list) { add_text(list, AAA_REPLYMSG_ATTR, "?"); };
    const struct {
        std::string bytes;
        int status;
        const char *says;
    } cases[] = {
        {classic_reply(status(AAA_STAT_PASS)), 0, "PASS"},
        {classic_reply(status(AAA_STAT_BYPASS)), 0, "Authentication bypassed"},
        {classic_reply(status(AAA_STAT_NOT_REQUIRED)), 0, "Authorization Not Required"},
        {classic_reply(status(AAA_STAT_FAIL)), 1, "FAIL"},
        {classic_reply(status(AAA_STAT_ABORT)), 1, "ABORT"},
        {classic_reply(status(AAA_STAT_ERROR)), 6, "ERROR"},
        {classic_reply(status(AAA_STAT_NONE)), 6, "NO STATUS"},
        {classic_reply(status(10)), 3, "10 is not a status"},
        {classic_reply(status(0xffffffff)), 3, "is not a status"},
        {classic_reply(nothing), 3, "it has no status"},
        {classic_reply(status(AAA_STAT_PASS), AAA_ERR_NOMEM), 6, "not processed: "},
    };
    for (const auto &c : cases) {
        const Result result = run({always(c.bytes)});
        EXPECT_EQ(result.status, c.status) << c.says << result.err;
        EXPECT_TRUE(contains(result.out + result.err, c.says)) << c.says << result.out << result.err;
    }
    const std::string bare = classic_reply(nothing).substr(0, 24);
    EXPECT_EQ(run({always(with_length(bare))}).status, 3) << "no list at all";
    EXPECT_EQ(run({always(with_length(bare.substr(0, 20)))}).status, 3) << "a reply to accounting";
    EXPECT_EQ(run({always(with_length(bare.substr(0, 20)))}, {"acct", "stop", "alice"}).status, 0);
}

TEST_F(AaactlAnswer, ASessionPacketAnswersItsOwnTypeOnly) {
    for (const uint32_t type : {AAA_REQ_AUTHEN, AAA_REQ_AUTHOR, AAA_REQ_PING}) {
        aaa_sess_ctx_t context = {type, 0};
        void *packet = nullptr;
        ASSERT_EQ(aaa_session_fill_response(&packet, nullptr, &context, AAA_ERR_NOMEM, 0, 0, 0, 0, 0),
                  AAA_OK);
        const std::string bytes(static_cast<const char *>(packet), aaa_transport_response_size(type));
        std::free(packet);
        const Result result = run({always(bytes)}, {"--session"});
        EXPECT_EQ(result.status, type == AAA_REQ_AUTHEN ? 6 : 3) << type << result.err;
        EXPECT_EQ(run({always(bytes)}).status, 3) << "not asked for packets";
    }
}

TEST_F(AaactlAnswer, ControlBytesDoNotReachTheTerminal) {
    const std::string bytes = classic_reply([](avlist *list) {
        status(AAA_STAT_FAIL)(list);
        add_text(list, AAA_REPLYMSG_ATTR, "\x1b[31mred\r\n\a");
        add_text(list, AAA_CMD_ATTR,
                 "\x9b"
                 "2J");
    });
    for (const char *form : {"--color=never", "--json"}) {
        const Result result = run({always(bytes)}, {form});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.out, "x1b[31mred")) << result.out;
        for (const char c : {'\x1b', '\r', '\a', '\x9b'}) {
            EXPECT_FALSE(contains(result.out, std::string(1, c))) << static_cast<int>(c);
        }
    }
}

TEST_F(AaactlAnswer, SecretsInAReplyAreMasked) {
    const std::string bytes = classic_reply([](avlist *list) {
        status(AAA_STAT_PASS)(list);
        add_text(list, AAA_PASSWORD_ATTR, "hunter2");
    });
    for (const char *form : {"--color=never", "--json"}) {
        const Result masked = run({always(bytes)}, {form});
        EXPECT_EQ(masked.status, 0);
        EXPECT_TRUE(contains(masked.out, "AAA_PASSWORD_ATTR")) << masked.out;
        EXPECT_FALSE(contains(masked.out, "hunter2")) << masked.out;
        EXPECT_TRUE(contains(run({always(bytes)}, {form, "--show-secrets"}).out, "hunter2"));
    }
}

// ---- questions of the server

TEST_F(AaactlAnswer, AnswersQuestionsWithTheServersState) {
    const Answer ask_password = [](const Request &request) {
        EXPECT_EQ(request.text(AAA_USERNAME_ATTR), "alice");
        EXPECT_EQ(request.text(AAA_PASSWORD_ATTR), "");
        return classic_reply(status(AAA_STAT_GETPASS));
    };
    const Answer ask_token = [](const Request &request) {
        EXPECT_EQ(request.text(AAA_PASSWORD_ATTR), "first");
        return classic_reply([](avlist *list) {
            status(AAA_STAT_GETDATA)(list);
            add_text(list, AAA_REPLYMSG_ATTR, "Token:");
            add_text(list, AAA_RADIUS_STATE_ATTR, "round-2");
        });
    };
    const Answer decide = [](const Request &request) {
        const bool right =
            request.text(AAA_PASSWORD_ATTR) == "246810" && request.text(AAA_RADIUS_STATE_ATTR) == "round-2";
        return classic_reply(status(right ? AAA_STAT_PASS : AAA_STAT_FAIL));
    };
    const Result right = run({ask_password, ask_token, decide}, {"--no-password"}, "first\n246810\n");
    EXPECT_EQ(right.status, 0) << right.out << right.err;
    EXPECT_FALSE(contains(right.out + right.err, "246810"));
    EXPECT_EQ(run({ask_password, ask_token, decide}, {"--no-password"}, "first\n111111\n").status, 1);
    const Result unanswered = run({ask_password, ask_token, decide}, {"--no-password"}, "first\n");
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_TRUE(contains(unanswered.out, "=> GETDATA, \"Token:\"")) << unanswered.out;
}

// At a terminal everything is asked for; only answers that the server allows are echoed.
TEST_F(AaactlAnswer, SecretsAreTypedUnseen) {
    const auto asks = [](const std::string &text, uint32_t echo) {
        return always(classic_reply([=](avlist *list) {
            status(AAA_STAT_GETDATA)(list);
            add_text(list, AAA_PROMPT_ATTR, text);
            EXPECT_EQ(aaa_util_avpair_add_attr(list, AAA_PROMPT_ECHO_ATTR, &echo, sizeof echo, 0), AAA_OK);
        }));
    };
    std::string sent;
    const Answer decide = [&](const Request &request) {
        sent = request.text(AAA_PASSWORD_ATTR);
        return classic_reply(status(AAA_STAT_PASS));
    };
    const std::string path = dir_.path("socket");
    {
        int served[2];
        ASSERT_EQ(pipe2(served, O_CLOEXEC), 0);
        // Forked before there is a thread: memory that a thread has would be a leak in the child.
        TerminalProcess terminal([&] {
            char byte;
            if (read(served[0], &byte, 1) != 1) {
                return std::string("no server");
            }
            const pid_t pid = fork();
            if (pid == 0) {
                execl(AAACTL_PROGRAM, AAACTL_PROGRAM, "login", path.c_str(), "alice", nullptr);
                _exit(127);
            }
            int exit = -1;
            waitpid(pid, &exit, 0);
            return std::to_string(WEXITSTATUS(exit));
        });
        const ScriptedServer server(path, {asks("Token\x1b[31m:", 0), asks("Colour:", 1), decide});
        EXPECT_EQ(write(served[1], "", 1), 1);
        terminal.expect_shown("Password: ");
        terminal.type("s3cret\n");
        terminal.expect_shown("Token\\x1b[31m: ");
        terminal.type("246810\n");
        terminal.expect_shown("Colour: ");
        terminal.type("blue\n");
        EXPECT_EQ(terminal.report(), "0");
        close(served[0]);
        close(served[1]);
        EXPECT_TRUE(contains(terminal.shown(), "=> ") && contains(terminal.shown(), "alice: "))
            << terminal.shown();
        EXPECT_TRUE(contains(terminal.shown(), "Colour: blue")) << terminal.shown();
        EXPECT_FALSE(contains(terminal.shown(), "s3cret") || contains(terminal.shown(), "246810"))
            << terminal.shown();
    }
    EXPECT_EQ(sent, "blue");
}

TEST_F(AaactlAnswer, DoesNotAnswerForEver) {
    std::string input;
    for (int i = 0; i < 40; ++i) {
        input += "again\n";
    }
    const Result result = run(std::vector<Answer>(40, always(classic_reply(status(AAA_STAT_GETPASS)))),
                              {"--color=never"}, input);
    EXPECT_EQ(result.status, 6) << result.err;
    EXPECT_TRUE(contains(result.err, "without a decision")) << result.err;
}

TEST_F(AaactlAnswer, ShowsWhatWasAnsweredBeforeItWentWrong) {
    const Result result = run({always(classic_reply(status(AAA_STAT_PASS))), always("garbage")},
                              {"--authorize", "show version"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_TRUE(contains(result.out, "=> PASS")) << result.out;
}

TEST_F(AaactlAnswer, TheDocumentOfAFailureHasWhatWasAnsweredBefore) {
    const std::string pass = classic_reply([](avlist *list) {
        status(AAA_STAT_PASS)(list);
        add_text(list, AAA_REPLYMSG_ATTR, "Welcome");
    });
    const Result garbage = run({always(pass), always("garbage")}, {"--authorize", "show version", "--json"});
    EXPECT_EQ(garbage.status, 3);
    const auto document = garbage.json();
    EXPECT_EQ(document["error"]["exit"], 3);
    EXPECT_EQ("aaactl: " + document["error"]["message"].text() + "\n", garbage.err);
    EXPECT_EQ(document["user"], "alice");
    EXPECT_EQ(document["form"], "classic");
    EXPECT_FALSE(document.contains("verdict"));
    ASSERT_EQ(document["steps"].size(), 1u);
    EXPECT_EQ(document["steps"][0]["request"], "authentication");
    EXPECT_EQ(document["steps"][0]["message"], "Welcome");

    const std::string odd = classic_reply([](avlist *list) {
        status(10)(list);
        add_text(list, AAA_REPLYMSG_ATTR, "odd");
    });
    const Result unjudged = run({always(odd)}, {"--json"});
    EXPECT_EQ(unjudged.status, 3);
    ASSERT_EQ(unjudged.json()["steps"].size(), 1u) << "a reply without a status is shown, too";
    EXPECT_EQ(unjudged.json()["steps"][0]["attributes"].size(), 2u);
    EXPECT_FALSE(unjudged.json()["steps"][0].contains("status"));
    EXPECT_TRUE(contains(run({always(odd)}, {"--color=never"}).out, "=> no status"));
}

TEST_F(AaactlAnswer, TheDocumentOfAFailureSaysWhatWasTried) {
    const Result silent = run({always("")}, {"acct", "stop", "alice", "--session-id", "9", "--json"});
    EXPECT_EQ(silent.status, 5);
    EXPECT_EQ(silent.json()["error"]["exit"], 5);
    EXPECT_EQ(silent.json()["session_id"], 9);
    EXPECT_EQ(silent.json()["steps"].dump(), "[]");
    EXPECT_FALSE(silent.json().contains("verdict"));
    const TempDir dir;
    const Result unserved = aaactl({"login", dir.path("socket"), "alice", "--session", "--json"}, "x\n");
    EXPECT_EQ(unserved.status, 5);
    EXPECT_EQ(unserved.json()["server"], dir.path("socket"));
    EXPECT_EQ(unserved.json()["form"], "session");
    EXPECT_EQ(unserved.json()["steps"].dump(), "[]");
}

TEST_F(AaactlAnswer, NeedsAPassword) {
    EXPECT_EQ(run({}, {"--color=never"}, "").status, 2);
    EXPECT_EQ(run({}, {"--color=never"}, std::string(2000, 'p') + "\n").status, 3);
}

}  // namespace

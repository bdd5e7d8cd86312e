// SPDX-License-Identifier: Apache-2.0
//
// A whole login from the client's request to the reply that the client reads:
// authentication, authorization and accounting, as io-vectors and as session
// packets, with each of its allocations failing once. The two sides share no
// more than the bytes that travel between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "aaa/aaautil.h"
#include "support/avlist_verifier.hpp"
#include "support/fail_alloc.hpp"
#include "support/requests.hpp"

namespace {

using namespace messages;
using aaatest::ListOrigin;

constexpr uint32_t kSessionId = 4711;

// Bytes on their way: the header or packet, then the packed list. Nothing of
// the test's own allocates, so that every allocation counted is the library's.
struct Wire {
    alignas(8) std::array<unsigned char, 8192> bytes{};
    std::size_t head = 0;
    std::size_t len = 0;

    void put(const void *from, std::size_t count) {
        std::memcpy(bytes.data() + len, from, count);
        len += count;
    }
};

void expect_sound(const avlist *list, ListOrigin origin) {
    const fake::FailAlloc::Pause pause;
    EXPECT_STREQ(aaatest::verify_list(list, origin).fault, "");
    EXPECT_NE(aaa_avpair_list_is_sane(list), 0);
}

uint32_t word_of(const avlist *list, uint32_t type) {
    uint32_t word = 0;
    uint32_t len = 0;
    const cerrno rc = aaa_util_avlist_value_copy(list, type, 0, &word, sizeof word, &len);
    return rc == AAA_OK && len == sizeof word ? word : 0;
}

bool has_text(const avlist *list, uint32_t type, const char *expected) {
    char text[64] = "";
    uint32_t len = 0;
    return aaa_util_avlist_value_copy(list, type, 0, text, sizeof text, &len) == AAA_OK &&
           len == std::strlen(expected) + 1 && std::memcmp(text, expected, len) == 0;
}

// One login. run() stops at the first call that fails, releases what is left
// as the call's documentation says, and keeps the code and the call's name.
class Login {
  public:
    explicit Login(uint32_t session) : session_(session) {}

    cerrno run() {
        const bool done = exchange(AAA_REQ_AUTHEN) && exchange(AAA_REQ_AUTHOR) && exchange(AAA_REQ_ACCT);
        return done ? AAA_OK : code_;
    }
    const char *failed_call() const { return call_; }
    uint32_t authen_status() const { return authen_status_; }
    uint32_t author_level() const { return author_level_; }
    bool accounted() const { return accounted_; }

  private:
    bool succeeded(const char *call, cerrno rc) {
        if (rc != AAA_OK) {
            call_ = call;
            code_ = rc;
        }
        return rc == AAA_OK;
    }

    bool exchange(uint32_t type) {
        Wire request, reply;
        return send_request(type, request) && serve(type, request, reply) && read_reply(type, reply);
    }

    // ---- The client's request ----

    cerrno compose(uint32_t type, void *record, Iov &iov, char *buffer, uint32_t size) {
        aaa_svc_attrs_t attrs{};
        char command[] = "copy ftp://u:secret@192.0.2.7/x running-config";
        attrs.cmd = command;
        switch (type) {
            case AAA_REQ_AUTHEN:
                return aaa_util_msg_authen_compose(record, AAA_AO_ASCII_LOGIN, AAA_SVC_LOGIN, nullptr, 0,
                                                   &user_.cred, nullptr, nullptr, iov.out(), iov.count_out(),
                                                   buffer, size, nullptr, session_);
            case AAA_REQ_AUTHOR:
                return aaa_util_msg_author_compose(record, AAA_AO_ASCII_LOGIN, AAA_SVC_CMD, nullptr, 0,
                                                   &user_.cred, &attrs, iov.out(), iov.count_out(), buffer,
                                                   size, nullptr, session_);
            default:
                return aaa_util_msg_acct_compose(record, AAA_ACCT_START_OPT, AAA_SVC_EXEC, nullptr, 0,
                                                 &user_.cred, &attrs, kSessionId, iov.out(), iov.count_out(),
                                                 buffer, size, nullptr, session_);
        }
    }

    static const char *compose_name(uint32_t type) {
        return type == AAA_REQ_AUTHEN   ? "authentication request"
               : type == AAA_REQ_AUTHOR ? "authorization request"
                                        : "accounting request";
    }

    bool send_request(uint32_t type, Wire &wire) {
        return session_ != 0 ? send_packet(type, wire) : send_elements(type, wire);
    }

    bool send_elements(uint32_t type, Wire &wire) {
        Record record;
        Iov iov;
        char buffer[4096];
        if (!succeeded(compose_name(type), compose(type, record.data(), iov, buffer, sizeof buffer))) {
            const fake::FailAlloc::Pause pause;
            EXPECT_TRUE(iov.untouched());
            return false;
        }
        put_elements(iov, wire);
        return true;
    }

    static void put_elements(const Iov &iov, Wire &wire) {
        wire.head = iov[0].len;
        for (uint32_t i = 0; i < iov.count(); ++i) {
            wire.put(iov[i].base, iov[i].len);
        }
    }

    // After a failure the packet is untouched, but an authentication's may have
    // been filled already: then it owns the list, as far as that was built.
    bool send_packet(uint32_t type, Wire &wire) {
        Record packet;
        Iov iov;
        char buffer[4096];
        packet.host64(64, 0);
        const Record before = packet;
        const bool composed =
            succeeded(compose_name(type), compose(type, packet.data(), iov, buffer, sizeof buffer));
        expect_untouched(iov);
        if (!composed) {
            const List list = take_list(packet);
            if (list != nullptr) {
                EXPECT_EQ(type, AAA_REQ_AUTHEN);
                expect_sound(list.get(), ListOrigin::built);
            } else {
                const fake::FailAlloc::Pause pause;
                EXPECT_TRUE(same_bytes(packet, before));
            }
            return false;
        }
        return put_packet(packet.data(), sizeof(aaa_sess_request_t), packet.list(), wire);
    }

    static void expect_untouched(const Iov &iov) {
        const fake::FailAlloc::Pause pause;
        EXPECT_TRUE(iov.untouched());
    }

    // Between processes the packed list follows the packet.
    bool put_packet(const void *packet, std::size_t size, avlist *list, Wire &wire) {
        const List owner(list);
        wire.head = size;
        wire.put(packet, size);
        if (list == nullptr) {
            return true;
        }
        expect_sound(list, ListOrigin::built);
        auto room = static_cast<uint32_t>(wire.bytes.size() - size);
        const cerrno rc =
            aaa_avpair_pack_msg_to_buf(list, reinterpret_cast<char *>(wire.bytes.data()) + size, &room);
        wire.len += rc == AAA_OK ? room : 0;
        return succeeded("pack", rc);
    }

    // ---- Both sides: the list of a message ----

    bool receive_list(const char *call, const Wire &wire, List &list) {
        avlist *made = nullptr;
        if (!succeeded(call, aaa_avpair_create_list("received", &made))) {
            EXPECT_EQ(made, nullptr);
            return false;
        }
        list.reset(made);
        const cerrno rc = aaa_avpair_unpack_msg_checked(
            made, reinterpret_cast<const char *>(wire.bytes.data()) + wire.head, wire.len - wire.head);
        if (!succeeded(call, rc)) {
            expect_sound(made, ListOrigin::built);
            EXPECT_EQ(made->av_cnt, 0u);
            EXPECT_STREQ(made->av_name, "received");
            return false;
        }
        expect_sound(made, ListOrigin::unpacked);
        return true;
    }

    // ---- The server ----

    bool serve(uint32_t type, const Wire &request, Wire &reply) {
        List list;
        if (!receive_list("server's unpacking", request, list)) {
            return false;
        }
        EXPECT_TRUE(has_text(list.get(), AAA_USERNAME_ATTR, "alice"));
        aaa_sess_ctx_t context = {type, 77};
        if (type == AAA_REQ_ACCT) {
            EXPECT_EQ(word_of(list.get(), AAA_ACCT_SESSID_ATTR), kSessionId);
            return answer_accounting(context, reply);
        }
        List answer;
        return make_answer(answer) && answer_with(type, answer, context, reply);
    }

    bool make_answer(List &answer) {
        avlist *made = nullptr;
        if (!succeeded("answer's list", aaa_avpair_create_list("Reply", &made))) {
            EXPECT_EQ(made, nullptr);
            return false;
        }
        answer.reset(made);
        return added(made, 1, aaa_util_avlist_status_add(AAA_STAT_PASS, 4, made)) &&
               added(made, 2,
                     aaa_util_avpair_add_attr(made, AAA_REPLYMSG_ATTR, kWelcome, sizeof kWelcome, 0)) &&
               added(made, 3, aaa_util_avlist_priv_add(made, 15));
    }

    bool added(const avlist *list, uint32_t pairs, cerrno rc) {
        expect_sound(list, ListOrigin::built);
        EXPECT_EQ(list->av_cnt, rc == AAA_OK ? pairs : pairs - 1);
        return succeeded("answer's attributes", rc);
    }

    cerrno compose_reply(uint32_t type, Iov &iov, char *buffer, uint32_t size, avlist *list,
                         aaa_sess_ctx_t &context) {
        const auto routine =
            type == AAA_REQ_AUTHEN ? aaa_util_reply_authen_compose : aaa_util_reply_author_compose;
        return routine(reply_header_.data(), iov.out(), iov.count_out(), buffer, size, list, session_,
                       &context);
    }

    // The list stays the server's unless a packet has taken it along.
    bool answer_with(uint32_t type, List &list, aaa_sess_ctx_t &context, Wire &wire) {
        Iov iov;
        char buffer[4096];
        reply_header_.host(20, AAA_OK);
        const bool composed =
            succeeded("reply", compose_reply(type, iov, buffer, sizeof buffer, list.get(), context));
        if (session_ != 0) {
            return composed && packet_made(iov) &&
                   put_packet(iov.get(), packet_size(type), list.release(), wire);
        }
        if (!composed) {
            const fake::FailAlloc::Pause pause;
            EXPECT_TRUE(iov.untouched());
            return false;
        }
        put_elements(iov, wire);
        return true;
    }

    bool answer_accounting(aaa_sess_ctx_t &context, Wire &wire) {
        Iov iov;
        const cerrno rc =
            aaa_util_reply_acct_compose(reply_header_.data(), iov.out(), iov.count_out(), session_, &context);
        if (!succeeded("accounting reply", rc)) {
            const fake::FailAlloc::Pause pause;
            EXPECT_TRUE(iov.untouched());
            return false;
        }
        if (session_ != 0) {
            return packet_made(iov) && put_packet(iov.get(), packet_size(AAA_REQ_ACCT), nullptr, wire);
        }
        put_elements(iov, wire);
        return true;
    }

    // Without memory for the packet the routines succeed and give none.
    bool packet_made(const Iov &iov) {
        EXPECT_TRUE(iov.count_untouched());
        return succeeded("reply packet", iov.get() == nullptr ? AAA_ERR_NOMEM : AAA_OK);
    }

    static std::size_t packet_size(uint32_t type) {
        return type >= 3 && type <= 7 ? AAA_SESS_RSP_SIZE_STATUS : AAA_SESS_RSP_SIZE_OTHER;
    }

    // ---- The client reads the reply ----

    bool read_reply(uint32_t type, const Wire &wire) {
        if (type == AAA_REQ_ACCT) {
            accounted_ = wire.len == (session_ != 0 ? std::size_t{AAA_SESS_RSP_SIZE_STATUS} : 20u);
            return true;
        }
        List list;
        if (!receive_list("client's unpacking", wire, list)) {
            return false;
        }
        EXPECT_TRUE(has_text(list.get(), AAA_REPLYMSG_ATTR, kWelcome));
        if (type == AAA_REQ_AUTHEN) {
            authen_status_ = aaa_util_avlist_status_get(list.get());
        } else {
            author_level_ = aaa_util_avlist_priv_get(list.get());
        }
        return true;
    }

    static constexpr char kWelcome[] = "Welcome";

    uint32_t session_;
    User user_;
    Record reply_header_;
    const char *call_ = "";
    cerrno code_ = AAA_OK;
    uint32_t authen_status_ = 0;
    uint32_t author_level_ = 0;
    bool accounted_ = false;
};

void expect_complete(const Login &login) {
    EXPECT_STREQ(login.failed_call(), "");
    EXPECT_EQ(login.authen_status(), uint32_t{AAA_STAT_PASS});
    EXPECT_EQ(login.author_level(), 15u);
    EXPECT_TRUE(login.accounted());
}

// Fails one allocation after the other; the calls that failed.
std::set<std::string> sweep(uint32_t session, fake::FailAlloc::Mode mode) {
    std::set<std::string> failed;
    fake::sweep_allocations(
        [&](fake::FailAlloc &fail) {
            Login login(session);
            const cerrno rc = fail.run([&] { return login.run(); });
            EXPECT_EQ(fail.outstanding(), 0) << "blocks lost after the failure of: " << login.failed_call();
            if (!fail.fired()) {
                EXPECT_EQ(rc, AAA_OK);
                expect_complete(login);
                return;
            }
            EXPECT_EQ(rc, AAA_ERR_NOMEM) << login.failed_call();
            failed.insert(login.failed_call());
            Login next(session);
            EXPECT_EQ(next.run(), AAA_OK) << "after the failure of: " << login.failed_call();
            expect_complete(next);
        },
        mode);
    return failed;
}

class LoginRoundTrip : public testing::TestWithParam<fake::FailAlloc::Mode> {};

TEST_P(LoginRoundTrip, EveryFailedAllocationIsReportedAndCostsNothingElse) {
    if (!fake::FailAlloc::available()) {
        GTEST_SKIP() << "this build's sanitizer does not let a program replace malloc";
    }
    std::set<std::string> everywhere = {
        "authentication request", "authorization request", "accounting request", "server's unpacking",
        "answer's list",          "answer's attributes",   "client's unpacking"};
    std::set<std::string> classic = everywhere;
    classic.insert({"reply", "accounting reply"});
    EXPECT_EQ(sweep(0, GetParam()), classic);
    std::set<std::string> session = everywhere;
    session.insert("reply packet");
    EXPECT_EQ(sweep(1, GetParam()), session);
}

INSTANTIATE_TEST_SUITE_P(Memory, LoginRoundTrip,
                         testing::Values(fake::FailAlloc::Mode::once, fake::FailAlloc::Mode::all_from_there),
                         [](const auto &mode) {
                             return mode.param == fake::FailAlloc::Mode::once ? "MissingOnce" : "Exhausted";
                         });

}  // namespace

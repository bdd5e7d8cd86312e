// SPDX-License-Identifier: Apache-2.0
//
// The authorization request, as io-vector and as session packet.

#include <gtest/gtest.h>

#include <map>

#include "aaa/messages.h"
#include "support/request_checks.hpp"
#include "support/user_requests.hpp"

namespace {

using namespace messages;

constexpr char kDone[] = "Authorization message composed successfully";
constexpr char kFailed[] = "Failed to compose an authorization message";
constexpr char kUsing[] = "Using authentication methodlist 'console'";

using Request = AuthorRequest;

Pairs expected_pairs() {
    return Pairs{u32(262, 24), u32(43, 0x12345678), text(17, "console")} + user_pairs(Service::plain);
}

// IKE hands its list over in the first field of the service attributes.
char *as_field(avlist *list) {
    return reinterpret_cast<char *>(list);
}

using MessageAuthor = RequestTest;
using MessageAuthorIke = MessageAuthor;
using MessageAuthorSession = MessageAuthor;

// ---- Classic ---------------------------------------------------------------

TEST_F(MessageAuthor, IsAHeaderAndAPackedList) {
    Request request;
    Record expected = request.record;
    expected.host(20, 5).net(32, 0x12345678);
    ASSERT_EQ(request.compose(0), AAA_OK);
    EXPECT_TRUE(same_bytes(request.record, expected));
    expect_header_and_list(request, 40, "Authorization Request", expected_pairs());
}

TEST_F(MessageAuthor, AnAsyncBlockMakesTypeSixAndASecondElement) {
    expect_async_block<Request>(6, expected_pairs());
}

TEST_F(MessageAuthor, ServiceChoosesTheMessageTypeOrNone) {
    const std::map<int32_t, uint32_t> types = {{7, 18}, {8, 18}, {11, 21}, {23, 31}, {26, 32}, {29, 33}};
    for (int32_t service = -1; service <= 33; ++service) {
        SCOPED_TRACE(service);
        char command[] = "show";
        Request request;
        request.service = service;
        request.attrs.cmd = service == 23 ? nullptr : command;
        const Pairs pairs = composed(request);
        ASSERT_GE(pairs.size(), 3u);
        EXPECT_EQ(pairs[0], u32(262, static_cast<uint32_t>(service)));
        const auto type = types.find(service);
        if (type != types.end()) {
            EXPECT_EQ(pairs[1], message_type(type->second));
            EXPECT_EQ(pairs[2], u32(43, 0x12345678));
        } else {
            EXPECT_EQ(pairs[1], u32(43, 0x12345678));
            EXPECT_TRUE(
                std::none_of(pairs.begin(), pairs.end(), [](const Pair &pair) { return pair.type == 3; }));
        }
    }
}

TEST_F(MessageAuthor, ACommandFollowsTheCredentialWithItsPasswordMasked) {
    char command[] = "copy ftp://user:secret@host/file running-config";
    Request request;
    request.service = 14;
    request.attrs.cmd = command;
    request.attrs.app_sessid = nullptr;
    EXPECT_EQ(
        composed(request),
        (Pairs{u32(262, 14), u32(43, 0x12345678), text(17, "console")} + user_pairs(Service::with_terminal) +
         Pairs{text(36, "copy ftp://user:*@host/file running-config"), bytes(44, std::string(8, '\0'))}));
    EXPECT_STREQ(command, "copy ftp://user:*@host/file running-config");
}

TEST_F(MessageAuthor, CredentialSeesTheOptionAsARequestKind) {
    Request request;
    request.option = 128;
    const Pairs pairs = composed(request);
    EXPECT_TRUE(std::none_of(pairs.begin(), pairs.end(), [](const Pair &pair) { return pair.type == 258; }));
}

TEST_F(MessageAuthor, TracesItsOutcomeLastAtLevelTwo) {
    Request request;
    ASSERT_EQ(request.compose(0), AAA_OK);
    EXPECT_EQ(own_traces({1, 2, 3, 5}), (Traces{{2, kUsing}, {2, kDone}}));
    fake::clear_journal();
    EXPECT_EQ(request.compose(0, kNoBuffer), AAA_ERR_INVALID_ARG);
    EXPECT_EQ(own_traces({1, 2, 3, 5}), (Traces{{2, kFailed}}));
}

TEST_F(MessageAuthor, NeedsServiceAttributesForEveryServiceButIke) {
    for (const int32_t service : {0, 1, 7, 14, 24, 30, 31, 99}) {
        SCOPED_TRACE(service);
        Request request;
        request.service = service;
        request.svc_attrs = nullptr;
        EXPECT_EQ(request.compose(0), AAA_ERR_INVALID_ARG);
        EXPECT_TRUE(request.iov.untouched());
    }
}

TEST_F(MessageAuthor, NeedsACredential) {
    Request request;
    request.usercred = nullptr;
    EXPECT_EQ(request.compose(0), AAA_ERR_INVALID_ARG);
    EXPECT_TRUE(request.iov.untouched());
}

TEST_F(MessageAuthor, RefusesMissingArgumentsAndTouchesNothing) {
    for (unsigned missing = 1; missing <= kAllMissing; ++missing) {
        SCOPED_TRACE(missing);
        Request request;
        EXPECT_EQ(request.compose(0, missing), AAA_ERR_INVALID_ARG);
        expect_untouched(request);
    }
}

TEST_F(MessageAuthor, ABufferThatIsTooSmallLeavesTheHeaderInHostOrder) {
    expect_host_order_when_the_buffer_is_too_small<Request>(5, 0x12345678);
}

TEST_F(MessageAuthor, ExhaustedMemoryLeavesTheOutputsAlone) {
    expect_outputs_and_packet_alone_without_memory<Request>([](Request &request, uint32_t session) {
        request.methodlist = nullptr;
        return request.compose(session);
    });
}

// ---- IKE -------------------------------------------------------------------

TEST_F(MessageAuthorIke, StartsFromACopyOfTheListInTheFirstField) {
    const List brought = make_list("ike", {text(280, "state"), {257, 1, 9, "x"}});
    Request request;
    request.service = 23;
    request.attrs.cmd = as_field(brought.get());
    ASSERT_EQ(request.compose(0), AAA_OK);
    const Unpacked list = unpack(request.iov[1]);
    EXPECT_EQ(list.name, "Authorization Request");
    EXPECT_EQ(list.pairs, (Pairs{text(280, "state"),
                                 {257, 1, 9, "x"},
                                 u32(262, 23),
                                 message_type(31),
                                 u32(43, 0x12345678),
                                 text(17, "console")} +
                           user_pairs(Service::plain)));
    EXPECT_EQ(pairs_of(brought.get()), (Pairs{text(280, "state"), {257, 1, 9, "x"}}));
    EXPECT_STREQ(brought->av_name, "ike");
}

TEST_F(MessageAuthorIke, AnEmptyListIsCopiedToo) {
    const List brought = make_list("ike");
    Request request;
    request.service = 23;
    request.attrs.cmd = as_field(brought.get());
    EXPECT_EQ(composed(request)[0], u32(262, 23));
}

TEST_F(MessageAuthorIke, GoesWithoutListAndWithoutServiceAttributes) {
    for (const bool attrs : {true, false}) {
        Request request;
        request.service = 23;
        request.svc_attrs = attrs ? &request.attrs : nullptr;
        EXPECT_EQ(composed(request),
                  (Pairs{u32(262, 23), message_type(31), u32(43, 0x12345678), text(17, "console")} +
                   user_pairs(Service::plain)));
    }
}

TEST_F(MessageAuthorIke, AMessageTypeInTheCopyIsUpdatedInPlace) {
    const List brought = make_list("ike", {u32(3, 99), text(280, "state")});
    Request request;
    request.service = 23;
    request.attrs.cmd = as_field(brought.get());
    const Pairs pairs = composed(request);
    EXPECT_EQ(pairs[0], message_type(31));
    EXPECT_EQ(pairs[1], text(280, "state"));
    EXPECT_EQ(pairs[2], u32(262, 23));
}

TEST_F(MessageAuthorIke, OnlyIkeReadsTheFirstFieldAsAList) {
    char command[] = "not a list";
    Request request;
    request.service = 24;
    request.attrs.cmd = command;
    EXPECT_EQ(composed(request), expected_pairs());
}

TEST_F(MessageAuthorIke, ExhaustedMemoryInTheCopyIsReported) {
    const List brought = make_list("ike", {text(280, "state")});
    fake::sweep_allocations([&brought](fake::FailAlloc &fail) {
        Request request;
        request.service = 23;
        request.attrs.cmd = as_field(brought.get());
        const cerrno rc = fail.run([&] { return request.compose(0); });
        EXPECT_EQ(rc, fail.fired() ? AAA_ERR_NOMEM : AAA_OK);
        EXPECT_EQ(request.iov.untouched(), fail.fired());
    });
}

// ---- Session mode ----------------------------------------------------------

TEST_F(MessageAuthorSession, PacketCarriesTypeOptionAndList) {
    Request request;
    const Record before = request.record;
    ASSERT_EQ(request.compose(1), AAA_OK);
    expect_session_packet(request, before, 5, 0x12345678, "Authorization Request", expected_pairs());
    EXPECT_EQ(own_traces(), (Traces{{2, kUsing}, {2, kDone}}));
}

TEST_F(MessageAuthorSession, AnAsyncBlockMakesTypeSixOnlyWithABuffer) {
    expect_async_type_only_with_a_buffer<Request>(6, 5);
}

TEST_F(MessageAuthorSession, WithoutAPacketLogsBothFailures) {
    Request request;
    EXPECT_EQ(request.compose(1, kNoRecord), AAA_ERR_INVALID_MSG_TYPE);
    EXPECT_EQ(own_traces({1, 2, 3, 5}), (Traces{{2, kUsing},
                                                {5, "Failed Invalid input: msg"},
                                                {2, "Composing config message: Failed in data fill"},
                                                {2, kFailed}}));
}

TEST_F(MessageAuthorSession, AFailureLeavesThePacketAlone) {
    fake::answer("find_method_for_line", kOtherFailure);
    Request request;
    request.methodlist = nullptr;
    EXPECT_EQ(request.compose(1), kOtherFailure);
    EXPECT_TRUE(same_bytes(request.record, Record()));
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
//
// Messages of the C++ interface: every request, reply and configuration message is encoded,
// compared with what the C interface composes, and decoded; damaged ones are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "aaa/cpp/configuration.hpp"
#include "aaa/cpp/decode.hpp"
#include "aaa/cpp/replies.hpp"
#include "aaa/cpp/requests.hpp"
#include "support/fail_alloc.hpp"

namespace {

using namespace std::string_view_literals;
using aaa::errc;
using aaa::request_type;

std::array<std::byte, 64> block() {
    std::array<std::byte, 64> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(i + 1);
    }
    return bytes;
}
const std::array<std::byte, 64> kBlock = block();
const std::array<std::byte, 4> kFour{std::byte{9}, std::byte{8}, std::byte{7}, std::byte{6}};

aaa::credentials alice() {
    aaa::credentials user = aaa::credentials::create("alice", "wonderland").value();
    EXPECT_TRUE(user.set_terminal("/dev/vty0"));
    EXPECT_TRUE(user.set_remote_address("192.0.2.10"));
    return user;
}

aaa::list verdict(aaa::verdict status) {
    aaa::list list = aaa::list::create("reply").value();
    EXPECT_TRUE(aaa::set_status(list, status));
    EXPECT_TRUE(list.add<AAA_REPLYMSG_ATTR>("welcome"));
    return list;
}

// Kept, because what is read refers to the bytes.
const aaa::buffer &bytes_of(aaa::result<aaa::message> message) {
    static std::deque<aaa::buffer> kept;
    return kept.emplace_back(message.value().bytes().value());
}

template <typename Bytes>
concept can_decode = requires(Bytes bytes) {
    aaa::decode_request(std::forward<Bytes>(bytes));
    aaa::decode_server_message(std::forward<Bytes>(bytes));
    aaa::decode_reply(request_type::ping, std::forward<Bytes>(bytes));
};
template <typename Bytes>
concept can_decode_some = requires(Bytes bytes) {
    aaa::decode_request(std::forward<Bytes>(bytes));
}
|| requires(Bytes bytes) {
    aaa::decode_server_message(std::forward<Bytes>(bytes));
}
|| requires(Bytes bytes) {
    aaa::decode_reply(request_type::ping, std::forward<Bytes>(bytes));
};
using bytes_array = std::array<std::byte, 40>;
static_assert(can_decode<aaa::buffer &> && can_decode<const aaa::buffer &>);
static_assert(can_decode<std::vector<std::byte> &> && can_decode<const std::vector<std::byte> &>);
static_assert(can_decode<bytes_array &> && can_decode<std::byte (&)[40]>);
static_assert(can_decode<std::span<const std::byte>> && can_decode<std::span<std::byte>>);
static_assert(can_decode<std::span<std::byte, 40>> && can_decode<const std::span<const std::byte>>);
// The request would refer to bytes that are gone.
static_assert(!can_decode_some<aaa::buffer> && !can_decode_some<const aaa::buffer>);
static_assert(!can_decode_some<std::vector<std::byte>> && !can_decode_some<const std::vector<std::byte>>);
static_assert(!can_decode_some<bytes_array> && !can_decode_some<const bytes_array>);

// Every part of a message is needed: what is shorter is refused, and read no further.
template <typename Decode>
void expect_cut_is_refused(const aaa::buffer &whole, Decode decode, std::size_t from = 0) {
    for (std::size_t cut = from; cut < whole.size(); ++cut) {
        aaa::buffer shorter = aaa::buffer::make(cut).value();
        std::copy_n(whole.data(), cut, shorter.data());
        EXPECT_FALSE(decode(std::span<const std::byte>(shorter))) << cut << " of " << whole.size();
    }
}

void expect_cut_request_is_refused(const aaa::buffer &whole) {
    expect_cut_is_refused(whole, [](auto bytes) { return aaa::decode_request(bytes).has_value(); });
}

// Composes with the C interface, for comparison.
template <typename Compose>
std::string composed(Compose compose) {
    iov_t *iov = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(compose(&iov, &count), AAA_OK);
    std::string bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes.append(static_cast<const char *>(iov[i].base), iov[i].len);
    }
    std::free(iov);
    return bytes;
}

std::string text_of(const aaa::buffer &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// ---- requests -----------------------------------------------------------------------

TEST(CppRequests, Connect) {
    const aaa::buffer &bytes = bytes_of(
        encode(aaa::connect_request{.values = {1, 2, 3, 4, 5, 6}, .text1 = "one", .text2 = "second"}));
    const aaa::request read = aaa::decode_request(bytes).value();
    EXPECT_EQ(read.type, request_type::connect);
    EXPECT_EQ(read.version, 2u);
    EXPECT_EQ(read.values, (std::array<std::uint32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(read.text, "one");
    EXPECT_EQ(read.text2, "second");
    expect_cut_is_refused(bytes,
                          [](auto cut) { return cut.size() < 75 && aaa::decode_request(cut).has_value(); });
    const aaa::request bare = aaa::decode_request(bytes_of(encode(aaa::connect_request{}))).value();
    EXPECT_TRUE(bare.text.empty() && bare.text2.empty());
}

TEST(CppRequests, PlainOnes) {
    EXPECT_EQ(aaa::decode_request(bytes_of(encode(aaa::ping_request{})))->type, request_type::ping);
    EXPECT_EQ(aaa::decode_request(bytes_of(encode(aaa::disconnect_request{})))->type,
              request_type::disconnect);
    const aaa::buffer &callback = bytes_of(encode(aaa::callback_request{.value = 0x01020304}));
    EXPECT_EQ(aaa::decode_request(callback)->parameter, 0x01020304u);
    expect_cut_request_is_refused(callback);
    expect_cut_request_is_refused(bytes_of(encode(aaa::ping_request{})));
    const std::array<std::byte, 33> longer{};
    EXPECT_FALSE(aaa::decode_request(longer));
}

TEST(CppRequests, ServersSide) {
    const aaa::buffer &connect = bytes_of(encode(aaa::server_connect{.parameter = 7, .block = kBlock}));
    const auto read = aaa::decode_server_message(connect);
    EXPECT_EQ(read->type, request_type::connect);
    EXPECT_EQ(read->parameter, 7u);
    EXPECT_TRUE(std::ranges::equal(read->block, kBlock));
    const aaa::buffer &disconnect = bytes_of(encode(aaa::server_disconnect{.data = kFour}));
    EXPECT_EQ(aaa::decode_server_message(disconnect)->parameter, 3u);
    EXPECT_TRUE(std::ranges::equal(aaa::decode_server_message(disconnect)->block, kFour));
    for (const aaa::buffer *whole : {&connect, &disconnect}) {
        expect_cut_is_refused(*whole, [](auto cut) { return aaa::decode_server_message(cut).has_value(); });
    }
    EXPECT_EQ(aaa::decode_server_message(bytes_of(encode(aaa::callback_request{}))).error(),
              errc::invalid_message_size);
}

TEST(CppRequests, Authentication) {
    aaa::credentials user = alice();
    aaa::list more = aaa::list::create("more").value();
    EXPECT_TRUE(more.add<AAA_IFH_ATTR>(77));
    const aaa::buffer &bytes = bytes_of(encode(aaa::authentication_request{
        .user = user, .variant = 0x1200, .method_list = "vty", .attributes = &more}));
    const aaa::request read = aaa::decode_request(bytes).value();
    EXPECT_EQ(read.type, request_type::authentication);
    EXPECT_EQ(read.parameter, 0x1200u);
    EXPECT_TRUE(read.block.empty());
    EXPECT_EQ(*read.attributes->get<AAA_USERNAME_ATTR>(), "alice");
    EXPECT_EQ(*read.attributes->get<AAA_PASSWORD_ATTR>(), "wonderland");
    EXPECT_EQ(*read.attributes->get<AAA_SERVICE_TYPE_ATTR>(), aaa::service_kind::login);
    EXPECT_EQ(*read.attributes->get<AAA_TYPE_ATTR>(), aaa::message_kind::ascii_login);
    EXPECT_EQ(*read.attributes->get<AAA_IFH_ATTR>(), 77u);
    EXPECT_TRUE(more) << "the list that is sent along stays the caller's";
    expect_cut_request_is_refused(bytes);
    const aaa::buffer &async =
        bytes_of(encode(aaa::authentication_request{.user = user, .method_list = "vty", .block = kBlock}));
    EXPECT_EQ(aaa::decode_request(async)->type, request_type::authentication_async);
    EXPECT_TRUE(std::ranges::equal(aaa::decode_request(async)->block, kBlock));
    expect_cut_request_is_refused(async);
}

TEST(CppRequests, AuthenticationIsThatOfTheCInterface) {
    aaa::credentials user = alice();
    aaa_req_hdr_t head{};
    std::array<char, 2048> buffer;
    const std::string expected = composed([&](iov_t **iov, std::uint32_t *count) {
        return aaa_util_msg_authen_compose(&head, AAA_AO_ASCII_LOGIN, AAA_SVC_LOGIN, "vty", 0, user.native(),
                                           nullptr, nullptr, iov, count, buffer.data(), buffer.size(),
                                           nullptr, 0);
    });
    EXPECT_EQ(text_of(bytes_of(encode(aaa::authentication_request{.user = user, .method_list = "vty"}))),
              expected);
}

TEST(CppRequests, GrowsForLongLists) {
    aaa::credentials user = alice();
    aaa::list more = aaa::list::create().value();
    const std::string text(300, 'x');
    while (more.packed_size() < 100'000) {
        EXPECT_TRUE(more.add(AAA_REPLYMSG_ATTR, text));
    }
    const aaa::buffer &bytes = bytes_of(
        encode(aaa::authentication_request{.user = user, .method_list = "vty", .attributes = &more}));
    EXPECT_GT(bytes.size(), 100'000u);
    EXPECT_GT(aaa::decode_request(bytes)->attributes->size(), more.size());
}

// Composing would wrap the count of the request's list, which ends the process.
TEST(CppRequests, RefusesMoreAttributesThanAListHolds) {
    aaa::credentials user = alice();
    aaa::list more = aaa::list::create().value();
    for (int i = 0; i < 65300; ++i) {
        if (!more.add(AAA_IFH_ATTR, i)) {
            FAIL() << i;
        }
    }
    EXPECT_EQ(
        encode(aaa::authentication_request{.user = user, .method_list = "x", .attributes = &more}).error(),
        errc::full_list);
    EXPECT_EQ(encode(aaa::authorization_request{
                         .user = user, .service = aaa::service_kind::ike, .attributes = {.ike = &more}})
                  .error(),
              errc::full_list);
    EXPECT_TRUE(user.set_state(std::move(more)));
    EXPECT_EQ(user.further_attributes(), 65300u);
    EXPECT_EQ(encode(aaa::authentication_request{.user = user, .method_list = "x"}).error(), errc::full_list);
    aaa::list list = aaa::list::create().value();
    for (int i = 0; i < 1000; ++i) {
        if (!list.add(AAA_IFH_ATTR, i)) {
            FAIL() << i;
        }
    }
    EXPECT_EQ(user.add_to(list, aaa::service_kind::login, aaa::authen_option::ascii_login).error(),
              errc::full_list);
}

TEST(CppRequests, AuthorizationOfACommand) {
    aaa::credentials user = alice();
    const std::string_view command = "copy ftp://bob:secret@192.0.2.1/x running-config";
    const aaa::buffer &bytes = bytes_of(
        encode(aaa::authorization_request{.user = user,
                                          .service = aaa::service_kind::cmd,
                                          .attributes = {.command = command, .task_map = 0x0102030405060708},
                                          .method_list = "vty"}));
    const aaa::request read = aaa::decode_request(bytes).value();
    EXPECT_EQ(read.type, request_type::authorization);
    EXPECT_EQ(*read.attributes->get<AAA_CMD_ATTR>(), "copy ftp://bob:*@192.0.2.1/x running-config");
    EXPECT_EQ(*read.attributes->get<AAA_TASKMAP_ATTR>(), 0x0102030405060708u);
    EXPECT_NE(command.find("secret"), std::string_view::npos) << "the caller's text is not changed";
    expect_cut_request_is_refused(bytes);
    EXPECT_TRUE(encode(aaa::authorization_request{
        .user = user, .service = aaa::service_kind::cmd, .method_list = "vty", .block = kBlock}));
    EXPECT_EQ(encode(aaa::authorization_request{.user = user, .service = aaa::service_kind::ike}).error(),
              errc::invalid_argument);
}

TEST(CppRequests, AuthorizationOfAnOperation) {
    aaa::credentials user = alice();
    const aaa::request read =
        aaa::decode_request(
            bytes_of(encode(aaa::authorization_request{.user = user,
                                                       .service = aaa::service_kind::mgbl_acct,
                                                       .attributes = {.command = "commit",
                                                                      .application_session = "7",
                                                                      .message_id = "8",
                                                                      .procedure = "edit",
                                                                      .commit_start = "t0",
                                                                      .commit_end = "t1",
                                                                      .xpath1 = "/a",
                                                                      .xpath2 = "/b",
                                                                      .xpath3 = "/c",
                                                                      .xpath4 = "/d",
                                                                      .commit_id = "1000"},
                                                       .method_list = "vty"})))
            .value();
    const auto text = [&](std::uint32_t type) {
        return read.attributes->get<std::string_view>(type).value();
    };
    EXPECT_EQ(text(AAA_CMD_ATTR), "commit");
    const std::pair<std::uint32_t, std::string_view> expected[] = {
        {73, "7"},  {74, "8"},  {75, "edit"}, {76, "/a"}, {77, "/b"},
        {78, "/c"}, {79, "/d"}, {72, "1000"}, {70, "t0"}, {71, "t1"}};
    for (const auto &[type, value] : expected) {
        EXPECT_EQ(text(type), value);
    }
    aaa::list ike = aaa::list::create().value();
    EXPECT_TRUE(ike.add<AAA_USERNAME_ATTR>("peer"));
    EXPECT_TRUE(encode(aaa::authorization_request{
        .user = user, .service = aaa::service_kind::ike, .attributes = {.ike = &ike}, .method_list = "x"}));
}

TEST(CppRequests, Accounting) {
    aaa::credentials user = alice();
    const aaa::request read =
        aaa::decode_request(bytes_of(encode(aaa::accounting_request{.user = &user,
                                                                    .option = aaa::acct_option::stop,
                                                                    .session_id = 4711,
                                                                    .attributes = {.command = "show"},
                                                                    .method_list = "vty"})))
            .value();
    EXPECT_EQ(read.type, request_type::accounting);
    EXPECT_EQ(read.parameter, aaa::number_of(aaa::acct_option::stop));
    EXPECT_EQ(*read.attributes->get<std::uint32_t>(46), 4711u);
    EXPECT_EQ(read.attributes->get<AAA_PASSWORD_ATTR>().error(), errc::avpair_not_found);
    EXPECT_TRUE(encode(aaa::accounting_request{.service = aaa::service_kind::system, .method_list = "x"}));
    EXPECT_EQ(encode(aaa::accounting_request{.service = aaa::service_kind::exec}).error(),
              errc::invalid_argument);
    const auto async = aaa::decode_request(
        bytes_of(encode(aaa::accounting_request{.user = &user, .method_list = "x", .block = kBlock})));
    EXPECT_EQ(async->type, request_type::accounting_async);
}

TEST(CppRequests, AccountingUpdate) {
    aaa::list record = aaa::list::create("update").value();
    EXPECT_TRUE(record.add<AAA_USERNAME_ATTR>("alice"));
    const aaa::buffer &bytes = bytes_of(
        encode(aaa::accounting_update_request{.attributes = record, .session_id = 4711, .block = kBlock}));
    EXPECT_TRUE(record.is_spent());
    const aaa::request read = aaa::decode_request(bytes).value();
    EXPECT_EQ(read.type, request_type::accounting_update);
    EXPECT_EQ(read.session_id, 4711u);
    EXPECT_EQ(*read.attributes->get<AAA_TYPE_ATTR>(), aaa::message_kind::acct_update);
    EXPECT_EQ(encode(aaa::accounting_update_request{.attributes = record, .block = kBlock}).error(),
              errc::spent_list);
    expect_cut_request_is_refused(bytes);
}

TEST(CppRequests, Users) {
    const auto up = aaa::decode_request(bytes_of(encode(aaa::user_reference_request{.username = "alice"})));
    EXPECT_EQ(up->type, request_type::user_increment);
    EXPECT_EQ(*up->attributes->get<AAA_USERNAME_ATTR>(), "alice");
    const auto down = aaa::decode_request(bytes_of(
        encode(aaa::user_reference_request{.username = "bob", .change = aaa::reference_change::decrement})));
    EXPECT_EQ(down->type, request_type::user_decrement);
    EXPECT_EQ(encode(aaa::user_reference_request{.username = std::string(254, 'u')}).error(),
              errc::invalid_argument);
    aaa::credentials user = alice();
    const auto free_data =
        aaa::decode_request(bytes_of(encode(aaa::free_user_data_request{.user = user, .value = 5})));
    EXPECT_EQ(free_data->type, request_type::free_user_data);
    EXPECT_EQ(free_data->parameter, 5u);
    const auto group = aaa::decode_request(bytes_of(encode(aaa::user_group_request{.request = "alice"})));
    EXPECT_EQ(group->text, "alice");
    const aaa::buffer &map = bytes_of(encode(aaa::task_map_request{.name = "operator"}));
    EXPECT_EQ(aaa::decode_request(map)->text, "operator");
    expect_cut_request_is_refused(map);  // also without its NUL
    EXPECT_EQ(encode(aaa::task_map_request{}).error(), errc::invalid_argument);
}

TEST(CppRequests, Ikepost) {
    const aaa::list list = verdict(aaa::verdict::pass);
    const aaa::request read =
        aaa::decode_request(bytes_of(encode(aaa::ikepost_request{.attributes = list}))).value();
    EXPECT_EQ(read.type, request_type::ikepost);
    EXPECT_TRUE(std::ranges::equal(*read.attributes, list));
}

TEST(CppRequests, WithoutCredentials) {
    aaa::credentials gone = alice();
    const aaa::credentials taken = std::move(gone);
    EXPECT_EQ(encode(aaa::authentication_request{.user = gone}).error(), errc::empty_handle);  // NOLINT
    EXPECT_EQ(encode(aaa::authorization_request{.user = gone}).error(), errc::empty_handle);
    EXPECT_EQ(encode(aaa::accounting_request{.user = &gone}).error(), errc::empty_handle);
    EXPECT_EQ(encode(aaa::free_user_data_request{.user = gone}).error(), errc::empty_handle);
    EXPECT_EQ(gone.set_username("x").error(), errc::empty_handle);
    EXPECT_EQ(gone.username(), "");
    EXPECT_EQ(taken.username(), "alice");
}

// ---- replies ------------------------------------------------------------------------------

TEST(CppReplies, WithLists) {
    const auto check = [](request_type type, auto make, cerrno status) {
        aaa::list list = verdict(aaa::verdict::fail);
        const aaa::buffer &bytes = bytes_of(encode(make(list)));
        EXPECT_TRUE(list.is_spent());
        const aaa::reply read = aaa::decode_reply(type, bytes).value();
        EXPECT_EQ(read.status, status);
        EXPECT_EQ(*read.attributes->get<AAA_STATUS_ATTR>(), aaa::verdict::fail);
        EXPECT_EQ(encode(make(list)).error(), errc::spent_list);
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            aaa::buffer shorter = aaa::buffer::make(cut).value();
            std::copy_n(bytes.data(), cut, shorter.data());
            const auto damaged = aaa::decode_reply(type, shorter);
            EXPECT_TRUE(!damaged || !damaged->attributes) << cut;  // a header alone is a reply, too
        }
    };
    check(
        request_type::authentication,
        [](aaa::list &l) {
            return aaa::authentication_reply{l, 0};
        },
        0);
    check(
        request_type::authorization,
        [](aaa::list &l) {
            return aaa::authorization_reply{l, 77};
        },
        77);
    check(
        request_type::callback,
        [](aaa::list &l) {
            return aaa::callback_reply{l, 3, 4};
        },
        3);
    check(
        request_type::authentication,
        [](aaa::list &l) {
            return aaa::generic_reply{5, &l};
        },
        5);
    aaa::list list = verdict(aaa::verdict::pass);
    EXPECT_EQ(
        aaa::decode_reply(request_type::callback, bytes_of(encode(aaa::callback_reply{list, 3, 4})))->second,
        4u);
}

TEST(CppReplies, WithoutLists) {
    const auto status = [](request_type type, const aaa::buffer &bytes) {
        const auto read = aaa::decode_reply(type, bytes);
        EXPECT_TRUE(read.has_value() && !read->attributes);
        return read->status;
    };
    const cerrno busy = AAA_ERR_NO_CHANNELS;
    EXPECT_EQ(status(request_type::authentication, bytes_of(encode(aaa::generic_reply{busy}))), busy);
    EXPECT_EQ(
        status(request_type::authentication_async, bytes_of(encode(aaa::authentication_async_reply{busy}))),
        busy);
    EXPECT_EQ(
        status(request_type::authorization_async, bytes_of(encode(aaa::authorization_async_reply{busy}))),
        busy);
    EXPECT_EQ(status(request_type::user_increment, bytes_of(encode(aaa::user_reference_reply{busy}))), busy);
    EXPECT_EQ(status(request_type::connect, bytes_of(encode(aaa::connect_reply{busy}))), busy);
    EXPECT_EQ(aaa::decode_reply(request_type::connect, bytes_of(encode(aaa::connect_reply{})))->second, 2u);
    EXPECT_EQ(status(request_type::accounting, bytes_of(encode(aaa::accounting_reply{}))), AAA_OK);
    EXPECT_EQ(status(request_type::ping, bytes_of(encode(aaa::ping_reply{}))), AAA_OK);
    EXPECT_EQ(status(request_type::ikepost, bytes_of(encode(aaa::ikepost_reply{}))), AAA_OK);
    EXPECT_EQ(status(request_type::disconnect, bytes_of(encode(aaa::disconnect_reply{}))), AAA_OK);
    // A server that cannot do it answers with a status where success has none.
    EXPECT_EQ(status(request_type::ping, bytes_of(encode(aaa::generic_reply{busy}))), busy);
    const auto config = aaa::decode_reply(
        request_type::config_group, bytes_of(encode(aaa::configuration_reply{.value = 9, .status = busy})));
    EXPECT_EQ(config->status, busy);
    EXPECT_EQ(config->second, 9u);
    EXPECT_EQ(status(request_type::config_group, bytes_of(encode(aaa::generic_reply{busy}))), busy);
    EXPECT_FALSE(aaa::decode_reply(request_type::ping, std::span<const std::byte>()));
}

TEST(CppReplies, WithData) {
    const auto map = aaa::decode_reply(request_type::task_map, bytes_of(encode(aaa::task_map_reply{kFour})));
    EXPECT_TRUE(std::ranges::equal(map->data, kFour));
    const aaa::buffer &bytes = bytes_of(encode(aaa::user_group_reply{"root-system netadmin"}));
    EXPECT_EQ(aaa::decode_reply(request_type::user_group, bytes)->text(), "root-system netadmin");
}

// ---- configuration -----------------------------------------------------------------------------

TEST(CppConfiguration, EveryMessage) {
    const aaa::radius_server server{.secret = "radsecret", .timeout = 5, .retransmit = 3};
    const aaa::method_list methods{
        .name = "vty", .methods = {aaa::method_id::server_group, aaa::method_id::local}, .groups = {"CORP"}};
    const std::pair<request_type, const aaa::buffer &> all[] = {
        {request_type::config_radius_server,
         bytes_of(encode(aaa::radius_server_config{.server = server, .action = 2, .value = 9}))},
        {request_type::config_group,
         bytes_of(encode(aaa::group_config{.group = "CORP", .action = 2, .value = 9}))},
        {request_type::config_group_server,
         bytes_of(
             encode(aaa::group_server_config{.group = "CORP", .server = server, .action = 2, .value = 9}))},
        {request_type::config_group_vrf,
         bytes_of(encode(aaa::group_vrf_config{.group = "CORP", .vrf = "blue", .action = 2, .value = 9}))},
        {request_type::config_source_interface,
         bytes_of(encode(aaa::group_interface_config{
             .group = "CORP", .interface = "Loopback0", .vrf = "blue", .action = 2, .value = 9}))},
        {request_type::config_authentication_list,
         bytes_of(encode(aaa::authentication_list_config{.methods = methods, .action = 2, .value = 9}))},
        {request_type::config_authorization_list,
         bytes_of(encode(aaa::authorization_list_config{.methods = methods, .action = 2, .value = 9}))},
    };
    for (const auto &[type, bytes] : all) {
        const aaa::request read = aaa::decode_request(bytes).value();
        EXPECT_EQ(read.type, type);
        EXPECT_EQ(read.parameter, 9u);
        EXPECT_EQ(read.attributes->find(1079)->value()[0], std::byte{2}) << aaa::number_of(type);
        const bool named = type != request_type::config_radius_server;
        EXPECT_EQ(read.attributes->get<std::string_view>(1080).value_or(""), named ? "CORP" : "");
        expect_cut_request_is_refused(bytes);
    }
    EXPECT_EQ(aaa::decode_request(all[0].second)->attributes->get<std::string_view>(1078).value(),
              "radsecret");
    EXPECT_EQ(aaa::decode_request(all[4].second)->attributes->get<std::string_view>(1082).value(),
              "Loopback0");
    EXPECT_EQ(aaa::decode_request(all[5].second)->attributes->get<std::string_view>(1083).value(), "vty");
}

TEST(CppConfiguration, RefusesNamesThatDoNotFit) {
    EXPECT_EQ(encode(aaa::authentication_list_config{.methods = {.name = std::string(253, 'n')}}).error(),
              errc::invalid_argument);
    EXPECT_EQ(encode(aaa::group_config{.group = "a\0b"sv}).error(), errc::text_with_nul);
    EXPECT_EQ(encode(aaa::group_config{}).error(), errc::invalid_argument);
}

// ---- all -----------------------------------------------------------------------------------------

TEST(CppMessages, ElementsStayWhenTheMessageMoves) {
    aaa::message first = encode(aaa::connect_request{.text1 = "one", .text2 = "two"}).value();
    const void *const head = first.elements()[0].base;
    aaa::message second = std::move(first);
    EXPECT_EQ(second.elements()[0].base, head);
    EXPECT_EQ(second.elements().size(), 3u);
    EXPECT_TRUE(first.elements().empty());  // NOLINT
    first = std::move(second);
    EXPECT_EQ(aaa::decode_request(bytes_of(std::move(first)))->text2, "two");
}

TEST(CppMessages, RefusesOtherTypes) {
    aaa_req_hdr_t head{};
    for (const std::uint32_t type : {2u, 13u, 26u, 27u, 0xffffffffu}) {
        head.type = type;
        EXPECT_EQ(aaa::decode_request(std::as_bytes(std::span(&head, 1))).error(),
                  errc::invalid_message_type);
    }
}

TEST(CppMessages, ReadsTypeDataOfSessionPackets) {
    aaa_sess_request_t packet{};
    ASSERT_EQ(aaa_session_fill_request(&packet, nullptr, AAA_REQ_TASKMAP, 0, 0), AAA_OK);
    ASSERT_EQ(aaa_sess_fill_msg_req_type_data(&packet.u, "operator", 8, AAA_REQ_TASKMAP), AAA_OK);
    std::array<std::byte, 255> room;
    const auto bytes = std::as_bytes(std::span(&packet, 1));
    EXPECT_EQ(aaa::session_type_data(bytes, room)->size(), 8u);
    EXPECT_EQ(aaa::session_type_data(bytes, std::span(room).first(4)).error(), errc::buffer_too_small);
    EXPECT_EQ(aaa::session_type_data(bytes.first(40), room).error(), errc::invalid_message_size);
}

TEST(CppMessages, SurviveWithoutMemory) {
    fake::sweep_allocations([](fake::FailAlloc &fail) {
        cerrno rc = AAA_OK;
        fail.run([&] {
            auto user = aaa::credentials::create("alice", "wonderland");
            if (!user) {
                rc = user.code();
                return;
            }
            const auto message = encode(aaa::authorization_request{.user = *user,
                                                                   .service = aaa::service_kind::cmd,
                                                                   .attributes = {.command = "show"},
                                                                   .method_list = "vty"});
            rc = message.code();
        });
        // Without memory the routine tries again with more room.
        EXPECT_TRUE(rc == AAA_OK || (fail.fired() && rc == AAA_ERR_NOMEM)) << rc;
        EXPECT_EQ(fail.outstanding(), 0u);
    });
}

}  // namespace

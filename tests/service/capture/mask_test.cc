// SPDX-License-Identifier: Apache-2.0
//
// Messages without their secrets: what is left out, what stays, and that the result is a message.

#include "capture/mask.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "aaa/checked.h"
#include "aaa/dictionary.h"
#include "aaa/names.h"
#include "aaa/result_codes.h"
#include "aaa/transport.h"
#include "base/avlist.hpp"
#include "masks/masks.hpp"
#include "support/mask_vectors.hpp"

namespace service {
namespace {

bool knows_alice(const std::string &name) {
    return name == "alice";
}

std::string word(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xff),
            static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
}

std::string pair(std::uint32_t type, const std::string &value, const std::string &padding = "") {
    std::string out = word(type) + word(0) + word(static_cast<std::uint32_t>(value.size())) + word(0) + value;
    out += padding;
    out.resize((out.size() + 3) / 4 * 4);
    return out;
}

std::string text(const std::string &value) {
    return value + '\0';
}

std::string list(const std::string &pairs) {
    std::string out = word(static_cast<std::uint32_t>(56 + pairs.size())) + std::string(52, '\0') + pairs;
    out[7] = 1;  // the count
    out.replace(24, 5, "login");
    return out;
}

std::string classic(const std::string &body) {
    const std::uint32_t fields[5] = {AAA_TRANSPORT_MAGIC, static_cast<std::uint32_t>(40 + body.size()), 1, 2,
                                     3};
    std::string out(reinterpret_cast<const char *>(fields), sizeof fields);
    out.resize(40);
    return out + body;
}

std::string masked_list(const std::string &pairs, bool *changed = nullptr) {
    const std::string message = classic(list(pairs));
    const Masked result = masked({message, 40, true}, {knows_alice});
    if (changed != nullptr) {
        *changed = result.is_changed;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, result.bytes.data() + 4, sizeof length);
    EXPECT_EQ(length, result.bytes.size()) << "the transport's length";
    // The library reads it.
    avlist *raw = nullptr;
    EXPECT_EQ(aaa_avpair_create_list(nullptr, &raw), AAA_OK);
    const AvList owner(raw);
    EXPECT_EQ(aaa_avpair_unpack_msg_checked(raw, result.bytes.data() + 40, result.bytes.size() - 40), AAA_OK);
    return result.bytes.substr(96);
}

TEST(Mask, SecretsOfAnyLengthBecomeEightAsterisks) {
    for (const std::string secret : {"x", "wonderland", "a password of more than twenty characters"}) {
        EXPECT_EQ(masked_list(pair(AAA_PASSWORD_ATTR, text(secret))), pair(AAA_PASSWORD_ATTR, "********"));
    }
    EXPECT_EQ(masked_list(pair(AAA_CHAP_RESPONSE_ATTR, std::string(17, 'c'))),
              pair(AAA_CHAP_RESPONSE_ATTR, "********"));
}

TEST(Mask, WhatIsNoSecretStaysToTheByte) {
    bool changed = true;
    std::string kept = masked_list(pair(AAA_USERNAME_ATTR, text("alice")), &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(kept, pair(AAA_USERNAME_ATTR, text("alice")));
    EXPECT_EQ(masked_list(pair(AAA_USERNAME_ATTR, text("alice"), "zz"), &changed), kept) << "padding";
    EXPECT_TRUE(changed);
    EXPECT_EQ(masked_list(pair(AAA_SERVICE_TYPE_ATTR, word(1))), pair(AAA_SERVICE_TYPE_ATTR, word(1)));
}

TEST(Mask, NamesThatNoOneHasAreSecret) {
    const std::string mask = text("********");
    EXPECT_EQ(masked_list(pair(AAA_USERNAME_ATTR, text("my password"))), pair(AAA_USERNAME_ATTR, mask));
    EXPECT_EQ(masked_list(pair(AAA_ORIG_USERNAME_ATTR, text("my password"))),
              pair(AAA_ORIG_USERNAME_ATTR, mask));
}

TEST(Mask, TextsDoNotRepeatANameThatNoOneHas) {
    const auto shown = [](const std::string &pairs, const std::string &user) {
        const std::string message = classic(list(pairs));
        return masked({message, 40, true}, {knows_alice, user}).bytes.substr(96);
    };
    const auto reply = [](const std::string &words) { return pair(AAA_REPLYMSG_ATTR, text(words)); };
    EXPECT_EQ(shown(reply("GeheiM is unknown"), "geheim"), reply("******** is unknown"));
    EXPECT_EQ(shown(reply("xgeheimx"), "CORP\\geheim"), reply("x********x"));
    EXPECT_EQ(shown(reply("geheim@x geheim"), "geheim@x"), reply("******** ********"));
    EXPECT_EQ(shown(reply("hello alice"), "alice"), reply("hello alice"));
    EXPECT_EQ(shown(reply("hello alice@geheim, alice"), "alice@geheim"), reply("hello ********, alice"));
    EXPECT_EQ(shown(reply("Password (ass): "), "ass"), reply("Password (********): "));
    EXPECT_EQ(shown(reply("geheim"), ""), reply("geheim"));
    EXPECT_EQ(shown(pair(AAA_PROMPT_ATTR, text("geheim, enter your password")), "geheim"),
              pair(AAA_PROMPT_ATTR, text("********, enter your password")));
    EXPECT_EQ(shown(pair(AAA_SERVICE_TYPE_ATTR, word(1)), std::string("\0\0\0\1", 4)),
              pair(AAA_SERVICE_TYPE_ATTR, word(1)));
}

TEST(Mask, WordsOfCommandsAndAddresses) {
    EXPECT_EQ(masked_list(pair(AAA_CMD_ATTR, text("username bob password geheim"))),
              pair(AAA_CMD_ATTR, text("username bob password ********")));
    EXPECT_EQ(masked_list(pair(AAA_REPLYMSG_ATTR, text("see  ftp://bob:geheim@host/x now"))),
              pair(AAA_REPLYMSG_ATTR, text("see  ftp://***@host/x now")));
}

// Commands were cut after 256 bytes, and their blanks were made one.
TEST(Mask, CommandsKeepTheirForm) {
    const std::string longer = "show  \tlog | include " + std::string(500, 'x') + " ";
    EXPECT_EQ(masked_list(pair(AAA_CMD_ATTR, text(longer))), pair(AAA_CMD_ATTR, text(longer)));
    const struct {
        const char *command, *shown;
    } rows[] = {
        {" a  b password  geheim  geheim2 ", " a  b password  ********"},
        {"set password=geheim and more", "set password=********"},
        {"set password= geheim", "set password= ********"},
        {"set password:geheim", "set password:********"},
        {"set password", "set password"},
        {"set password ", "set password "},
        {"set password=", "set password="},
        {"copy  ftp://bob:geheim@host/x  y", "copy  ftp://***@host/x  y"},
        {"copy ftp://bob:geheim@host/x key geheim", "copy ftp://***@host/x key ********"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(masked_list(pair(AAA_CMD_ATTR, text(row.command))), pair(AAA_CMD_ATTR, text(row.shown)));
    }
}

TEST(Mask, TextsAreShownAsDecodeAndTheDissectorShowThem) {
    for (const auto &message : test_support::mask_vectors(AAA_SOURCE_DIR "/tests/vectors/masks.txt")) {
        std::string sent, shown;
        for (const auto &value : message) {
            sent += pair(value.type, text(value.text));
            shown += pair(value.type, text(value.shown));
        }
        EXPECT_EQ(masked_list(sent), shown) << message[0].text;
    }
}

// Each of these took time by the square of its length.
TEST(Mask, LongWordsOfAddresses) {
    for (const std::string part : {"://", "a:a:a:", "://@", "@", "pass:", "- "}) {
        std::string long_text;
        while (long_text.size() < 60 * 1024) {
            long_text += part;
        }
        EXPECT_EQ(text_without_credentials(long_text), part == "://@" ? "://***@" : long_text);
        EXPECT_EQ(text_without_credentials(long_text + " a://b:c@d"),
                  (part == "://@" ? "://***@" : long_text) + " a://***@d");
    }
}

TEST(Mask, ASecretHasOneFormWhateverItsLength) {
    for (const std::size_t size : {1, 8, 300}) {
        const std::string secret(size, 'g');
        EXPECT_EQ(masked_list(pair(AAA_CMD_ATTR, text("key " + secret))),
                  pair(AAA_CMD_ATTR, text("key ********")));
        EXPECT_EQ(masked_list(pair(AAA_PASSWORD_ATTR, secret)), pair(AAA_PASSWORD_ATTR, "********"));
    }
}

TEST(Mask, AttributesOutsideTheDictionary) {
    for (const std::uint32_t type :
         {std::uint32_t{AAA_TABLE_ROWS}, std::uint32_t{AAA_ATTR_MAX} + 1, UINT32_MAX}) {
        EXPECT_EQ(masked_list(pair(type, "geheim")), pair(type, "********"));
        EXPECT_EQ(masked_list(pair(type, "")), pair(type, ""));
    }
}

TEST(Mask, BlocksOfAsynchronousRequests) {
    const std::string pairs = list(pair(AAA_USERNAME_ATTR, text("alice")));
    for (const std::uint32_t type :
         {AAA_REQ_AUTHEN_ASYNC, AAA_REQ_AUTHOR_ASYNC, AAA_REQ_ACCT_ASYNC, AAA_REQ_ACCT_UPDATE}) {
        const std::string session = type == AAA_REQ_ACCT_UPDATE ? "sess" : "";
        const std::string message = classic(std::string(64, 'g') + session + pairs);
        const Masked result = masked({message, 104 + session.size(), true, type}, {knows_alice});
        EXPECT_EQ(result.bytes, classic(std::string(64, '*') + session + pairs));
        EXPECT_TRUE(result.is_changed);
        const std::string empty = classic(std::string(64, '\0') + session + pairs);
        EXPECT_EQ(masked({empty, 104 + session.size(), true, type}, {knows_alice}).bytes, empty);
    }
}

TEST(Mask, EveryAttributeThatHoldsACommand) {
    for (const std::uint32_t type :
         {AAA_CMD_ATTR, AAA_AUTOCMD_ATTR, AAA_VS1_AUTOCMD, AAA_VS1_CMD_ARG, AAA_VS1_CMD}) {
        EXPECT_EQ(masked_list(pair(type, text("username bob pwd geheim"))),
                  pair(type, text("username bob pwd ********")));
        EXPECT_EQ(masked_list(pair(type, "password\ngeheim")), pair(type, text("password\n********")));
        EXPECT_EQ(masked_list(pair(type, text("show version"))), pair(type, text("show version")));
    }
}

TEST(Mask, ASecretThatIsAnArgumentOfItsOwn) {
    const std::string show = pair(AAA_VS1_CMD, text("show")) + pair(AAA_VS1_CMD_ARG, text("version"));
    EXPECT_EQ(masked_list(show), show);
    for (const std::uint32_t first : {AAA_CMD_ATTR, AAA_VS1_CMD, AAA_VS1_CMD_ARG}) {
        const std::string begin = pair(first, text("enable password"));
        const std::string other = pair(AAA_SERVICE_TYPE_ATTR, word(1));
        EXPECT_EQ(masked_list(begin + other + pair(AAA_VS1_CMD_ARG, text("7")) +
                              pair(AAA_VS1_CMD_ARG, text("geheim"))),
                  begin + other + pair(AAA_VS1_CMD_ARG, text("********")) +
                      pair(AAA_VS1_CMD_ARG, text("********")));
    }
}

TEST(Mask, WhatFollowsTheEndOfATextIsLeftOut) {
    EXPECT_EQ(masked_list(pair(AAA_REPLYMSG_ATTR, text("hello") + "geheim")),
              pair(AAA_REPLYMSG_ATTR, text("hello")));
    EXPECT_EQ(masked_list(pair(AAA_USERNAME_ATTR, text("alice") + "geheim")),
              pair(AAA_USERNAME_ATTR, text("alice")));
    const std::string zeros = pair(AAA_REPLYMSG_ATTR, text("hello") + std::string(3, '\0'));
    EXPECT_EQ(masked_list(zeros), zeros);
}

// The value of a deleted pair may have been a password, and so may padding.
TEST(Mask, DeletedPairsAndPaddingOfSecrets) {
    const std::string last = pair(AAA_SERVICE_TYPE_ATTR, word(1));
    EXPECT_EQ(masked_list(pair(AAA_ATTR_MAX, "geheim") + last), pair(AAA_ATTR_MAX, "********") + last);
    EXPECT_EQ(masked_list(pair(AAA_PASSWORD_ATTR, "abcde", "xyz")), pair(AAA_PASSWORD_ATTR, "********"));
}

TEST(Mask, BytesAfterTheListAndBlocksOfDamagedMessages) {
    const std::string message = classic(list(pair(AAA_USERNAME_ATTR, text("alice"))) + "geheim");
    const Masked result = masked({message, 40, true}, {knows_alice});
    EXPECT_EQ(result.bytes, message.substr(0, message.size() - 6) + "******");
    EXPECT_TRUE(result.is_changed);

    const Masked damaged = masked({message, 0, false}, {knows_alice});
    EXPECT_EQ(damaged.bytes, message.substr(0, 32) + std::string(message.size() - 32, '*'));
    const Masked garbage = masked({"wonderland", 0, false}, {knows_alice});
    EXPECT_EQ(garbage.bytes, "**********");
    const std::string cut = message.substr(0, 8) + "geheim";
    EXPECT_EQ(masked({cut, 0, false}, {knows_alice}).bytes, message.substr(0, 8) + "******");
}

TEST(Mask, AMessageWithoutAListStays) {
    const std::string message = classic("");
    EXPECT_EQ(masked({message, 0, true}, {knows_alice}).bytes, message);
    EXPECT_FALSE(masked({message, 0, true}, {knows_alice}).is_changed);
}

std::string request(const std::string &message, std::uint32_t type, std::size_t list_at = 0) {
    const Masked result = masked({message, list_at, true, type}, {knows_alice});
    EXPECT_EQ(result.is_changed, result.bytes != message);
    return result.bytes;
}

std::string short_request(const std::string &body) {
    std::string out = classic("").substr(0, 32) + body;
    const auto length = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 4, &length, sizeof length);
    return out;
}

std::string body_of(const std::string &body, std::uint32_t type) {
    const std::string bytes = request(short_request(body), type);
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, sizeof length);
    EXPECT_EQ(length, bytes.size()) << "the transport's length";
    return bytes.substr(32);
}

TEST(Mask, BytesAfterWhatARequestHas) {
    EXPECT_EQ(body_of("geheim", AAA_REQ_PING), "******");
    EXPECT_EQ(body_of("geheim", AAA_REQ_DISCONNECT), "******");
    EXPECT_EQ(body_of("1234geheim", AAA_REQ_CALLBACK), "1234******");
    const std::string connect = std::string(32, '\1') + word(5);
    EXPECT_EQ(body_of(connect + "leak" + "firstgeheim", AAA_REQ_CONNECT),
              connect + std::string(4, '\0') + "first******");
    EXPECT_EQ(body_of(std::string(32, '\1') + word(UINT32_MAX) + word(0) + "first", AAA_REQ_CONNECT),
              std::string(32, '\1') + word(UINT32_MAX) + word(0) + "first");
    EXPECT_EQ(body_of("", AAA_REQ_PING), "");
}

TEST(Mask, TypesThatDoNotExistHaveTheirHeaderOnly) {
    for (const std::uint32_t type : {2u, 13u, 99u, UINT32_MAX}) {
        EXPECT_EQ(body_of("geheim", type), "******") << type;
    }
}

TEST(Mask, NamesOfGroupsAndTaskMaps) {
    for (const std::uint32_t type : {std::uint32_t{AAA_REQ_TASKMAP}, std::uint32_t{AAA_REQ_USERGROUP}}) {
        EXPECT_EQ(body_of(text("alice"), type), text("alice"));
        EXPECT_EQ(body_of(text("geheim"), type), text("********"));
        EXPECT_EQ(body_of("geheim", type), "********");
        EXPECT_EQ(body_of(text("alice") + "geheim", type), text("alice") + "******");
        std::string packet(336, '\0');
        packet[0] = 16;
        packet[76] = 5;
        packet.replace(80, 5, "alice");
        EXPECT_EQ(request(packet, type), packet);
        std::string rest = packet;
        rest.replace(85, 6, "geheim");
        EXPECT_EQ(request(rest, type), packet);
        std::string other = packet;
        other[76] = 6;
        other.replace(80, 6, "geheim");
        const std::string masked_packet = request(other, type);
        EXPECT_EQ(masked_packet.substr(80, 9), text("********"));
        EXPECT_EQ(masked_packet[76], 8);
        EXPECT_EQ(masked_packet.size(), 336u);
        EXPECT_EQ(request(other.substr(0, 100), type).find("geheim"), std::string::npos);
        EXPECT_EQ(request(packet + "geheim", type), packet + "******");
    }
}

TEST(Mask, TheRestOfAPacketAndOfTheNameOfAList) {
    std::string packet(336, '\0');
    packet[0] = 16;
    packet.replace(72, 4, "word");
    std::string good = list(pair(AAA_USERNAME_ATTR, text("alice")));
    std::string bad = good;
    bad.replace(30, 6, "geheim");
    bad[55] = 'g';
    std::string full = packet;
    full.replace(76, 6, "geheim");
    full.replace(330, 6, "geheim");
    EXPECT_EQ(request(full + bad, AAA_REQ_AUTHEN, 336), packet + good);
    EXPECT_EQ(request(full, AAA_REQ_PING), packet);
    EXPECT_EQ(request(full, AAA_REQ_CONNECT), packet.substr(0, 72) + std::string(264, '\0'));
}

// No length in the bytes may lead beyond them, and a password never comes through whole, wherever
// the damage is.
TEST(Mask, DamageOfAnyKindShowsNoPassword) {
    const std::string secret = "correct horse battery staple";
    const std::string good =
        classic(list(pair(AAA_SERVICE_TYPE_ATTR, word(1)) + pair(AAA_PASSWORD_ATTR, text(secret)) +
                     pair(AAA_USERNAME_ATTR, text("alice"))));
    const std::size_t at = good.find(secret);
    for (std::size_t length = 0; length <= good.size(); ++length) {
        const std::string cut = good.substr(0, length);
        const Masked result = masked({cut, 40, true}, {knows_alice});
        EXPECT_EQ(result.bytes.find(secret.substr(0, 8)), std::string::npos) << length;
    }
    // Every length of the list and of the pairs before the password, with other values. Those that
    // change what the secret is an attribute of are the sender's business.
    std::mt19937 random(1);
    for (const std::size_t place : {std::size_t{40}, std::size_t{96 + 8}, at - 8}) {
        for (int i = 0; i < 2000; ++i) {
            std::string bad = good;
            bad.replace(place, 4, word(static_cast<std::uint32_t>(random() >> (random() % 32))));
            static_cast<void>(masked({bad, 40, true}, {knows_alice}));
        }
    }
}

}  // namespace
}  // namespace service

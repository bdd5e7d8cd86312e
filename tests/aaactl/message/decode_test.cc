// SPDX-License-Identifier: Apache-2.0
//
// aaactl decode and encode as their users run them.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "aaa/avpair.h"
#include "aaa/credentials.h"
#include "aaa/dictionary.h"
#include "aaa/messages.h"
#include "aaa/names.h"
#include "aaa/result_codes.h"
#include "aaa/session_packets.h"
#include "aaactl/support/program_run.hpp"
#include "cli/output.hpp"
#include "message/message_value.hpp"
#include "support/mask_vectors.hpp"
#include "support/temp_dir.hpp"

namespace {

using aaactl::hex;
using aaactl_test::aaactl;

std::string from_hex(const std::string &text) {
    std::string bytes;
    std::string digits;
    for (const char c : text) {
        digits += c == ' ' ? "" : std::string(1, c);
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::stoul(digits, nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}

// A packed list with these pairs.
std::string packed(const std::string &pairs, uint16_t count, const std::string &name = "login") {
    std::string bytes = from_hex(pairs);
    const auto total = static_cast<uint32_t>(56 + bytes.size());
    std::string head{static_cast<char>(total >> 24),
                     static_cast<char>(total >> 16 & 0xff),
                     static_cast<char>(total >> 8 & 0xff),
                     static_cast<char>(total & 0xff),
                     0,
                     0,
                     static_cast<char>(count >> 8),
                     static_cast<char>(count & 0xff)};
    head.resize(24, '\0');
    head += name;
    head.resize(56, '\0');
    return head + bytes;
}

const char kUser[] = "00000101 00000000 00000006 00000000 616c696365000000";  // AAA_USERNAME_ATTR "alice"
const char kPassword[] =
    "00000102 00000000 00000007 00000000 73657361 6d650061";  // "sesame", a byte in the pad

std::string word(uint32_t value) {
    return {reinterpret_cast<const char *>(&value), 4};
}

std::string request(uint32_t type, const std::string &rest, size_t header = 40) {
    std::string bytes(header, '\0');
    std::memcpy(&bytes[20], &type, 4);
    return bytes + rest;
}

// The one pair of the one list of a document.
aaactl_test::JsonDocument pair_of(const aaactl_test::Run &run) {
    return run.json()["parts"].back()["pairs"][0];
}

// ---- decode ---------------------------------------------------------------------

TEST(Decode, ShowsEveryFieldOfAListByName) {
    const auto run = aaactl({"decode"}, packed(kUser, 1));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char *shown : {"total", "marker", "reserved5", "count", "addresses", "pad55", "\"login\"",
                              "257", "AAA_USERNAME_ATTR", "\"alice\\x00\""}) {
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    }
}

TEST(Decode, TellsMeaningsAndFormsOfValues) {
    const auto pairs = std::string("00000002 00000000 00000004 00000000 00000002") +  // status
                       "00000108 00000009 00000004 00000400 c0000207" +          // address, tag 9, updated
                       "0000ffff 00000000 00000002 00000000 00ff0000" +          // not in the dictionary
                       "00000017 00000000 00000008 00000000 0100000000000000" +  // start time
                       "00000011 00000000 00000008 00000000 02000000 e9030000";  // local, group 1001
    const auto run = aaactl({"decode", "--json"}, packed(pairs, 5));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto list = run.json()["parts"][0];
    EXPECT_EQ(list["pairs"][0]["number"], 2);
    EXPECT_EQ(list["pairs"][0]["meaning"], "FAIL");
    EXPECT_EQ(list["pairs"][1]["address"], "192.0.2.7");
    EXPECT_EQ(list["pairs"][1]["tag"], 9);
    EXPECT_EQ(list["pairs"][1]["flag_names"][0], "updated");
    EXPECT_TRUE(list["pairs"][2]["attribute"].is_null());
    EXPECT_EQ(list["pairs"][2]["hex"], "00ff");
    EXPECT_EQ(list["pairs"][3]["meaning"], "1970-01-01T00:00:01Z");
    EXPECT_EQ(list["pairs"][4]["meaning"], "local, server group 1001");
}

TEST(Decode, NamesTheMethodListOfARequest) {
    const std::string bytes =
        packed("00000011 00000000 00000008 00000000" + hex(std::string("default\0", 8)) +
                   "00000011 00000000 00000004 00000000 61626300" + kUser,
               3);
    const auto pairs = aaactl({"decode", "--json"}, bytes).json()["parts"][0]["pairs"];
    EXPECT_EQ(pairs[0]["meaning"], "list default");
    EXPECT_EQ(pairs[1]["meaning"], "list abc");
}

TEST(Decode, MasksSecretsAndTheirPads) {
    const std::string bytes = packed(std::string(kPassword) + kUser, 2);
    for (const std::vector<std::string> &form :
         {std::vector<std::string>{"decode"}, {"decode", "--text"}, {"decode", "--json"}}) {
        const auto run = aaactl(form, bytes);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.find("sesame"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("736573"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("61\""), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("hex:61"), std::string::npos) << run.out;
    }
    EXPECT_TRUE(pair_of(aaactl({"decode", "--json"}, bytes))["masked"].truth());
    EXPECT_EQ(pair_of(aaactl({"decode", "--json", "--show-secrets"}, bytes))["text"],
              std::string("sesame\0", 7));
}

TEST(Decode, MasksWhatDeletedPairsHeldAndWhatLiesBehindAMessage) {
    const std::string deleted = "00000816 00000000 00000004 00000000 73616d65";
    const std::string bytes = packed(deleted + kUser, 1) + "sesame";
    const auto run = aaactl({"decode"}, bytes);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("(deleted)"), std::string::npos);
    EXPECT_NE(run.out.find("trailing, 6 bytes"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("73616d65"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("736573616d65"), std::string::npos) << run.out;
    EXPECT_NE(aaactl({"decode", "--show-secrets"}, bytes).out.find("736573616d65"), std::string::npos);
}

TEST(Decode, SaysHowManyPairsReceiversAccept) {
    std::string list = packed("", 1);
    for (int i = 0; i < 65280; ++i) {
        list += std::string("\0\0\1\1\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    }
    for (size_t i = 0; i < 4; ++i) {
        list[i] = static_cast<char>(list.size() >> (24 - 8 * i));
    }
    const auto run = aaactl({"decode", "--text"}, list);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("byte 6 of 1044536: 65280 live pairs, more than the 65279 that receivers accept"),
              std::string::npos)
        << run.err;
}

// Decoded as another kind, its secrets would be plain bytes.
TEST(Decode, MasksSecretsOfMalformedMessagesWhoseKindIsFoundOut) {
    std::string list = packed(std::string(kUser) + kPassword, 2);
    list[8] = 1;        // an address of the sender
    list[66] = '\xff';  // the first value is too long
    std::string garbage = from_hex("01020304") + std::string(120, 'x') + "sesame" + std::string(100, '\0');
    std::fill_n(garbage.begin() + 20, 4, '\0');
    const std::string connect = std::string(20, '\1') + std::string(4, '\0') + std::string(40, '\1') +
                                std::string(4, '\xff') + std::string(60, 'x') + "sesame";
    for (const std::string &bytes : {list, garbage, connect}) {
        for (const char *form : {"--color=never", "--json", "--text"}) {
            const auto run = aaactl({"decode", form}, bytes);
            EXPECT_EQ(run.status, 3) << run.out;
            EXPECT_EQ(run.out.find("sesame"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("736573616d65"), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(aaactl({"decode", "--json"}, list).json()["kind"], "list");
}

TEST(Decode, MasksThePasswordInAnAddress) {
    std::string command = "copy ftp://alice:sesame@192.0.2.7/image disk0:";
    command.resize(48, '\0');
    const std::string bytes = packed("00000024 00000000 00000030 00000000" + hex(command), 1);
    for (const std::vector<std::string> &form : {std::vector<std::string>{"decode"}, {"decode", "--json"}}) {
        const auto run = aaactl(form, bytes);
        EXPECT_EQ(run.out.find("sesame"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ftp://***@192.0.2.7"), std::string::npos) << run.out;
    }
    const auto text = aaactl({"decode", "--text"}, bytes);
    EXPECT_EQ(aaactl({"encode"}, text.out).status, 3) << "a partly masked command is not encoded";
}

// A packed list of texts.
std::string packed_texts(const std::vector<test_support::MaskedValue> &values) {
    std::string pairs;
    const auto word = [](size_t number) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08zx", number);
        return std::string(digits);
    };
    for (const auto &value : values) {
        std::string bytes = value.text + '\0';
        pairs += word(value.type) + word(0) + word(bytes.size()) + word(0);
        bytes.resize((bytes.size() + 3) / 4 * 4);
        pairs += hex(bytes);
    }
    return packed(pairs, static_cast<uint16_t>(values.size()));
}

TEST(Decode, ShowsTextsAsCapturesAndTheDissectorDo) {
    // Few messages, because each is a process; the whole commands do not depend on each other.
    std::vector<std::vector<test_support::MaskedValue>> messages(1);
    for (const auto &message : test_support::mask_vectors(AAA_SOURCE_DIR "/tests/vectors/masks.txt")) {
        if (message.size() == 1 && message[0].type != AAA_CMD_ATTR) {
            messages[0].push_back(message[0]);
        } else {
            messages.push_back(message);
        }
    }
    for (const auto &message : messages) {
        const auto run = aaactl({"decode", "--json"}, packed_texts(message));
        const auto list = run.json()["parts"][0];
        ASSERT_EQ(list["pairs"].size(), message.size()) << run.err;
        for (size_t i = 0; i < message.size(); ++i) {
            const auto &pair = list["pairs"][i];
            const std::string whole = message[i].shown + '\0';
            if (message[i].shown == message[i].text) {
                EXPECT_FALSE(pair.contains("masked")) << message[i].text;
            } else {
                ASSERT_TRUE(pair.contains("shown")) << message[i].text;
                EXPECT_EQ(pair["shown"].text(), aaactl::quoted(whole)) << message[i].text;
            }
        }
    }
}

TEST(Decode, MasksWhatFollowsTheEndOfAText) {
    const std::string bytes = packed("00000112 00000000 00000008 00000000 6869 00 6765 6865 69", 1);
    const auto run = aaactl({"decode"}, bytes);
    EXPECT_EQ(run.out.find("gehei"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"hi\\x00********\""), std::string::npos) << run.out;
    EXPECT_NE(aaactl({"decode", "--show-secrets"}, bytes).out.find("gehei"), std::string::npos);
}

TEST(Decode, EscapesWhatPeersSend) {
    const std::string bytes = packed("00000101 00000000 00000008 00000000 1b5b324a e280ae22", 1, "a\033b");
    for (const std::vector<std::string> &form :
         {std::vector<std::string>{"decode"}, {"decode", "--text"}, {"decode", "--json"}}) {
        const auto run = aaactl(form, bytes);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\xe2\x80\xae"), std::string::npos) << run.out;
    }
}

struct Malformed {
    const char *name;
    std::string bytes;
    size_t offset;
    cerrno code;
};

class MalformedLists : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedLists, AreShownUpToTheFault) {
    const auto &[name, bytes, offset, code] = GetParam();
    const auto run = aaactl({"decode", "--kind", "list", "--json"}, bytes);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.json()["fault"]["offset"], offset) << run.out;
    EXPECT_EQ(run.json()["fault"]["code"], code);
    EXPECT_NE(run.err.find("at byte " + std::to_string(offset) + " of " + std::to_string(bytes.size())),
              std::string::npos)
        << run.err;
    EXPECT_EQ(aaactl({"decode", "--kind", "list"}, bytes).status, 3);
}

std::string changed(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

const std::string kTwo = packed(std::string(kUser) + kUser, 2);

INSTANTIATE_TEST_SUITE_P(
    Decode, MalformedLists,
    testing::Values(
        Malformed{"Short", std::string("\0\0\0\x38", 4), 0, AAA_ERR_INVALID_MSG_SIZE},
        Malformed{"TotalTooSmall", changed(kTwo, 3, 52), 0, AAA_ERR_INVALID_MSG_SIZE},
        Malformed{"TotalTooLarge", changed(kTwo, 2, 1), 0, AAA_ERR_INVALID_MSG_SIZE},
        Malformed{"TotalOdd", changed(kTwo, 3, 102), 0, AAA_ERR_INVALID_MSG_SIZE},
        Malformed{"NameWithoutEnd", packed(kUser, 1, std::string(31, 'n')), 24, AAA_ERR_AVPAIR_PROCESSING},
        Malformed{"ValueTooLong", changed(kTwo, 90, 1), 88, AAA_ERR_AVPAIR_PROCESSING},
        Malformed{"HeadCut", changed(kTwo, 3, 88), 80, AAA_ERR_AVPAIR_PROCESSING},
        Malformed{"CountZero", changed(kTwo, 7, 0), 6, AAA_ERR_AVPAIR_PROCESSING},
        Malformed{"LastDeleted", changed(changed(kTwo, 82, 8), 83, 0x16), 80, AAA_ERR_AVPAIR_PROCESSING}),
    [](const auto &tested) { return tested.param.name; });

TEST(Decode, ShowsThePairsBeforeAFault) {
    const auto run = aaactl({"decode", "--json"}, changed(kTwo, 90, 1));
    EXPECT_EQ(run.json()["kind"], "list");
    EXPECT_EQ(run.json()["parts"][0]["pairs"].size(), 1u) << run.out;
    EXPECT_EQ(pair_of(run)["text"], std::string("alice\0", 6));
}

TEST(Decode, ReadsHexadecimalTextOfManyKinds) {
    const std::string bytes = packed(kUser, 1);
    const std::string expected = aaactl({"decode"}, bytes).out;
    std::string spaced;
    std::string dump;
    std::string xxd;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char part[32];
        std::snprintf(part, sizeof part, "%s0x%02X",
                      i == 0       ? ""
                      : i % 7 == 0 ? ",\n"
                                   : ", ",
                      static_cast<unsigned char>(bytes[i]));
        spaced += part;
        if (i % 16 == 0) {
            std::snprintf(part, sizeof part, "%08zx  ", i);
            dump += part;
            std::snprintf(part, sizeof part, "%08zx: ", i);
            xxd += part;
        }
        dump += hex(bytes.substr(i, 1)) + (i % 16 == 15 ? "  |0123456789abcdef|\n" : i % 8 == 7 ? "  " : " ");
        xxd += hex(bytes.substr(i, 1)) + (i % 16 == 15 ? "  beef..........ab\n" : i % 2 == 1 ? " " : "");
    }
    dump += "\n" + std::string("00000050\n");
    for (const std::string &text : {hex(bytes), spaced, dump, xxd}) {
        EXPECT_EQ(aaactl({"decode"}, text).out, expected) << text;
        EXPECT_EQ(aaactl({"decode", "--hex", text}).out, expected) << text;
    }
}

TEST(Decode, RefusesWhatIsNoHexadecimalText) {
    auto run = aaactl({"decode", "--hex", "00 00\n0"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;
    EXPECT_EQ(aaactl({"decode", "--hex", "0g"}).status, 3);
    EXPECT_EQ(aaactl({"decode", "--hex", "00000000: 00\n00000010: 00"}).status, 3) << "a line is missing";
    EXPECT_EQ(aaactl({"decode", "--hex", "00000000  00\n*\n"}).status, 3);
    EXPECT_EQ(aaactl({"decode"}, "").status, 3);
    EXPECT_EQ(aaactl({"decode", "--hex", ""}, hex(packed(kUser, 1))).status, 3)
        << "the option is the input even if it is empty";
    EXPECT_EQ(aaactl({"decode", "/tmp"}).status, 3);
    EXPECT_EQ(aaactl({"decode", "/nonexistent/file"}).status, 4);
    EXPECT_EQ(aaactl({"decode", "--kind", "letter"}, "00").status, 2);
}

// ---- Kinds ----------------------------------------------------------------------

struct Form {
    const char *name;
    std::string kind;
    std::string bytes;
    bool detected = true;
};

class Forms : public testing::TestWithParam<Form> {};

// Detected, and restored from its text and its JSON.
TEST_P(Forms, AreRecognisedAndRestored) {
    const auto &[name, kind, bytes, detected] = GetParam();
    const std::vector<std::string> as{"decode", "--kind", detected ? "auto" : kind, "--show-secrets"};
    auto with = [&](const char *option) {
        auto args = as;
        args.push_back(option);
        return args;
    };
    const auto document = aaactl(with("--json"), bytes);
    ASSERT_EQ(document.status, 0) << document.out << document.err;
    EXPECT_EQ(document.json()["kind"], kind);
    EXPECT_EQ(document.json()["length"], bytes.size());
    EXPECT_EQ(aaactl({"encode"}, document.out).out, hex(bytes) + "\n");
    const auto text = aaactl(with("--text"), bytes);
    EXPECT_EQ(aaactl({"encode"}, text.out).out, hex(bytes) + "\n") << text.out;
    EXPECT_EQ(aaactl({"encode", "--binary"}, text.out).out, bytes);
}

std::string session(uint32_t type, uint32_t key) {
    aaa_sess_hdr_t header{};
    header.marker = 16;
    header.key = key;
    header.type = type;
    header.pid = 4711;
    header.magic = 0x414e;
    header.version = 2;
    return {reinterpret_cast<const char *>(&header), sizeof header};
}

const std::string kList = packed(kUser, 1);
const std::string kBlock(64, 'b');

std::string packet(uint32_t type, const std::string &payload, uint32_t key = 0) {
    return session(type, key) + payload;
}

std::string type_data(const std::string &data, size_t room) {
    std::string payload = word(0) + word(static_cast<uint32_t>(data.size())) + data;
    payload.resize(room, 'x');
    return payload;
}

std::string connect_message() {
    std::string bytes = request(0, "onetwo", 72);
    bytes[67] = 3;
    bytes[35] = 2;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Decode, Forms,
    testing::Values(
        Form{"List", "list", kList}, Form{"Authentication", "request", request(3, kList)},
        Form{"AuthenticationWithBlock", "request", request(4, kBlock + kList)},
        Form{"AccountingUpdate", "request", request(15, kBlock + "sess" + kList)},
        Form{"Callback", "request", request(8, "", 36)}, Form{"Ping", "request", request(9, "", 32)},
        Form{"Ikepost", "request", request(10, kList, 32)},
        Form{"TaskMap", "request", request(11, std::string("root\0", 5), 32)},
        Form{"Configuration", "config", request(18, kList), false},
        Form{"Connect", "request", connect_message()},
        Form{"ServerConnect", "server-connect", request(0, kBlock), false},
        Form{"ServerDisconnect", "server-disconnect", request(1, word(9))},
        Form{"Reply", "reply-generic", std::string(24, '\1') + kList},
        Form{"ReplyWithoutList", "reply-generic", std::string(24, '\1')},
        Form{"ReplyCallback", "reply-callback", std::string(28, '\1') + kList},
        Form{"ReplyConfig", "reply-config", std::string(28, '\1')},
        Form{"ReplyConnect", "reply-connect", std::string(32, '\1')},
        Form{"ReplyAccounting", "reply-accounting", std::string(20, '\1')},
        Form{"ReplyAsync", "reply-async-authorization", std::string(24, '\1'), false},
        Form{"ReplyData", "reply-data", std::string(20, '\1') + "some text", false},
        Form{"SessionRequest", "session-request", packet(3, word(0))},
        Form{"SessionRequestAndList", "session-request", packet(3, word(0)) + kList},
        Form{"SessionRecordAndList", "session-request", packet(3, word(0) + std::string(260, 'u')) + kList},
        Form{"SessionConnect", "session-request", packet(0, std::string(36, '\0'))},
        Form{"SessionTaskMap", "session-request", packet(11, type_data("root", 263))},
        Form{"SessionTaskMapRecord", "session-request", packet(16, type_data("root", 264)) + kList},
        Form{"SessionUnknownType", "session-request", packet(27, "")},
        Form{"SessionResponse", "session-response", packet(5, std::string(16, '\1'), 7) + kList},
        Form{"SessionResponseData", "session-response", packet(11, type_data("text", 264), 7)},
        Form{"SessionResponseError", "session-response", packet(9, std::string(8, '\0'), 7)}),
    [](const auto &tested) { return tested.param.name; });

TEST(Decode, FindsTheFaultInTheListOfARequest) {
    const std::string secret = packed(kPassword, 1);
    const auto run = aaactl({"decode", "--json"}, request(3, changed(secret, 66, 9)));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.json()["kind"], "request");
    EXPECT_EQ(run.json()["fault"]["offset"], 40 + 64) << run.out;
    EXPECT_EQ(run.out.find("736573"), std::string::npos);
}

TEST(Decode, RefusesBytesBehindAMessageThatHasAnEnd) {
    const auto run = aaactl({"decode", "--kind", "reply-accounting", "--json"}, std::string(24, '\1'));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.json()["fault"]["offset"], 20);
}

TEST(Decode, NamesTheTypeAndTheParameterOfARequest) {
    std::string bytes = request(7, kList);
    bytes[35] = static_cast<char>(131);
    const auto header = aaactl({"decode", "--json"}, bytes).json()["parts"][0];
    EXPECT_EQ(header["meanings"]["type"], "accounting");
    EXPECT_EQ(header["meanings"]["param"], "STOP");
    EXPECT_EQ(header["fields"]["param"], 131);
}

TEST(Decode, NamesTheResultCodeOfAReply) {
    std::string bytes(24, '\0');
    bytes.replace(20, 4, from_hex("a2464a00"));
    EXPECT_EQ(aaactl({"decode", "--json"}, bytes).json()["parts"][0]["meanings"]["status"],
              "AAA_ERR_AUTHEN_FAILED: Authentication failed");
}

// Messages that the library composes, in both modes.
TEST(Decode, ReadsWhatTheLibraryComposes) {
    avlist *list = nullptr;
    ASSERT_EQ(aaa_avpair_create_list("Accounting Update", &list), AAA_OK);
    ASSERT_EQ(aaa_avpair_add(AAA_USERNAME_ATTR, 0, "alice", 0, 6, list), AAA_OK);
    aaa_req_hdr_t header{};
    char block[64] = {};
    char buffer[512];
    uint32_t session_id = 5;
    iov_t *iov = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(aaa_util_msg_acct_update_compose(&header, &session_id, block, list, &iov, &count, buffer,
                                               sizeof buffer, 0),
              AAA_OK);
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        bytes.append(static_cast<const char *>(iov[i].base), iov[i].len);
    }
    std::free(iov);
    aaa_avpair_free_list(list);
    const auto run = aaactl({"decode", "--json"}, bytes);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["parts"][0]["meanings"]["param"], "UPDATE");
    EXPECT_EQ(pair_of(run)["attribute"], "AAA_USERNAME_ATTR");
}

TEST(Decode, RefusesAPacketThatStatesTooMuchData) {
    std::string bytes = packet(11, type_data("root", 264));
    bytes[77] = 1;
    const auto run = aaactl({"decode", "--kind", "session-request", "--json"}, bytes);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.json()["fault"]["offset"], 76);
}

// ---- encode ---------------------------------------------------------------------

TEST(Encode, FillsInWhatFollowsFromTheRest) {
    const char text[] = "name = \"login\"  # a remark\n\npair username \"alice\\x00\"\n";
    EXPECT_EQ(aaactl({"encode"}, text).out, hex(kList) + "\n");
    const char json[] =
        R"({"name": "login", "pairs": [{"attribute": "AAA_USERNAME_ATTR", "text": "alice\u0000"}]})";
    EXPECT_EQ(aaactl({"encode"}, json).out, hex(kList) + "\n");
    const char request_text[] =
        "kind request\nrecord request-40\ntype = 3\nlist\nname = \"login\"\npair 257 \"alice\\x00\"\n";
    EXPECT_EQ(aaactl({"encode"}, request_text).out, hex(request(3, kList)) + "\n");
}

TEST(Encode, WritesAFile) {
    const TempDir dir;
    const std::string file = dir.path("message");
    const auto run = aaactl({"encode", "-o", file, "--json"}, "name = \"login\"\npair 257 \"alice\\x00\"\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["file"], file);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kList);
    EXPECT_EQ(aaactl({"encode", "-o", dir.path("no/message")}, "pair 257 \"\"\n").status, 6);
}

TEST(Encode, RefusesMaskedValues) {
    const std::string bytes = packed(std::string(kPassword) + kUser, 2);
    for (const char *form : {"--text", "--json"}) {
        const auto run = aaactl({"encode"}, aaactl({"decode", form}, bytes).out);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("masked"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(form == std::string("--text") ? "line 10" : "parts/0/pairs/0"),
                  std::string::npos)
            << run.err;
    }
}

struct Bad {
    const char *name;
    const char *input;
    const char *where;
};

class BadDescriptions : public testing::TestWithParam<Bad> {};

TEST_P(BadDescriptions, AreRefusedWithTheirPlace) {
    const auto run = aaactl({"encode"}, GetParam().input);
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().where), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("sesame"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Encode, BadDescriptions,
    testing::Values(
        Bad{"JsonNumberTooLarge", R"({"pairs": 1e999})", "malformed JSON: a number is too large\n"},
        Bad{"Nothing", "  \n", "empty"}, Bad{"Word", "\nletter 3\n", "line 2"},
        Bad{"Attribute", "pair AAA_NOTHING_ATTR 3\n", "line 1"}, Bad{"Kind", "kind letter\n", "line 1"},
        Bad{"GroupOfKinds", "kind session\n", "line 1"},
        Bad{"Field", "record request-40\nsize = 3\n", "line 2"},
        Bad{"FieldTwice", "total = 56\ntotal = 56\n", "line 2"},
        Bad{"NumberTooLarge", "marker = 256\n", "line 1"},
        Bad{"UnquotedSecret", "pair AAA_PASSWORD_ATTR sesame\n", "line 1"},
        Bad{"NoEndOfText", "pair AAA_PASSWORD_ATTR \"sesame\n", "line 1"},
        Bad{"Escape", "pair AAA_PASSWORD_ATTR \"sesame\\q\"\n", "line 1"},
        Bad{"HexOfSecret", "pair AAA_PASSWORD_ATTR hex:sesame\n", "line 1"},
        Bad{"NumberForText", "pair AAA_USERNAME_ATTR 3\n", "line 1"},
        Bad{"AddressForNumber", "pair AAA_STATUS_ATTR 192.0.2.7\n", "line 1"},
        Bad{"Padding", "pair AAA_USERNAME_ATTR \"a\" padding=hex:00\n", "line 1"},
        Bad{"Option", "pair AAA_USERNAME_ATTR \"a\" colour=1\n", "line 1"},
        Bad{"NameTooLong", "name = \"a name of more than thirty characters\"\n", "line 1"},
        Bad{"WrongTotal", "total = 60\n", "byte 0"},
        Bad{"WrongCount", "count = 0\npair 257 \"\"\n", "byte 6"},
        Bad{"LastDeleted", "pair deleted \"\"\n", "byte 56"},
        Bad{"NameWithoutEnd", "name = hex:61616161616161616161616161616161616161616161616161616161616161\n",
            "byte 24"},
        Bad{"WrongParts", "kind request\nrecord request-40\ntype = 4\nlist\npair 257 \"\"\n", "byte"},
        Bad{"PartOfAnotherKind", "kind list\nrecord request-32\n", "byte"},
        Bad{"UnknownType", "kind request\nrecord request-32\ntype = 2\n", "byte 20"},
        Bad{"ControlInName", "kind reply-data\nrecord reply-20\nbytes \033[2J zeros(1)\n", "\\x1b[2J of 1"},
        Bad{"Json", "{\"kind\": ", "byte"}, Bad{"JsonKey", "{\"kind\": \"list\", \"party\": []}", "party"},
        Bad{"JsonPart", "{\"parts\": [{\"part\": \"letter\"}]}", "parts/0/part"},
        Bad{"JsonPair", "{\"parts\": [{\"part\": \"list\", \"pairs\": [{\"type\": 257}]}]}",
            "parts/0/pairs/0"},
        Bad{"JsonTwoValues", "{\"pairs\": [{\"type\": 258, \"text\": \"sesame\", \"hex\": \"00\"}]}",
            "pairs/0"},
        Bad{"JsonLength", "{\"pairs\": [{\"type\": 258, \"text\": \"sesame\", \"length\": 5}]}", "pairs/0"},
        Bad{"JsonTypeAndName",
            "{\"pairs\": [{\"type\": 3, \"attribute\": \"AAA_USERNAME_ATTR\", \"text\": \"\"}]}", "pairs/0"},
        Bad{"JsonNegative", "{\"pairs\": [{\"type\": -1, \"text\": \"\"}]}", "pairs/0"},
        Bad{"JsonFault", "{\"kind\": \"list\", \"parts\": [], \"fault\": {}}", "fault"},
        Bad{"JsonField", "{\"parts\": [{\"part\": \"list\", \"fields\": {\"marker\": \"x\"}}]}",
            "parts/0/fields/marker"}),
    [](const auto &tested) { return tested.param.name; });

}  // namespace

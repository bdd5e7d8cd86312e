// SPDX-License-Identifier: Apache-2.0
//
// The service attributes of a request: the command that is to be authorized,
// or the identity of a management operation. A command never leaves the
// process with the password of an FTP address in it.

#include <cstring>

#include "aaa/credentials.h"
#include "aaa/names.h"
#include "aaa/result_codes.h"
#include "internal/accessors.hpp"
#include "internal/trace.hpp"

using aaautil::append;
using aaautil::stored_length;
using aaautil::stored_length_or_zero;

namespace {

cerrno absent_counts_as_success(cerrno code) {
    return code == AAA_ERR_INVALID_ARG ? AAA_OK : code;
}

// Replaces the password of the first FTP address by one asterisk, in place:
// "ftp://user:secret@host" becomes "ftp://user:*@host". The password ends at
// the first '@', so the rest of a password that holds an '@' stays.
void mask_ftp_password(char *text) {
    char *const address = text != nullptr ? std::strstr(text, "ftp:/") : nullptr;
    char *const slash = address != nullptr ? std::strchr(address, '/') : nullptr;
    char *const colon = slash != nullptr ? std::strchr(slash, ':') : nullptr;
    char *const at = colon != nullptr ? std::strchr(colon, '@') : nullptr;
    if (at == nullptr || at == colon + 1) {
        return;
    }
    char *const secret = colon + 1;
    const std::size_t rest = std::strlen(at) + 1;
    char *const end = at + rest;
    *secret = '*';
    std::memmove(secret + 1, at, rest);
    // The bytes that follow the new end of the text may still be secret.
    std::memset(secret + 1 + rest, 0, static_cast<std::size_t>(end - (secret + 1 + rest)));
}

cerrno append_command(char *command, avlist *list) {
    mask_ftp_password(command);
    return aaa_util_avlist_cmd_add(command, stored_length_or_zero(command), list);
}

// For these services the second field is not a text: its own eight bytes are the
// user's task map.
cerrno append_command_and_taskmap(const aaa_svc_attrs_t *svc_attrs, avlist *list) {
    const cerrno code = append_command(svc_attrs->cmd, list);
    if (code != AAA_OK) {
        return code;
    }
    return absent_counts_as_success(
        append(AAA_TASKMAP_ATTR, &svc_attrs->app_sessid, sizeof svc_attrs->app_sessid, list));
}

cerrno merge_list(const aaa_svc_attrs_t *svc_attrs, avlist *list) {
    const auto *pairs = reinterpret_cast<const avlist *>(svc_attrs->cmd);
    return absent_counts_as_success(aaa_avpair_list_concat_with_replace(list, pairs));
}

cerrno append_text(uint32_t type, const char *text, const char *trace, avlist *list) {
    if (text == nullptr || text[0] == '\0') {
        return AAA_OK;
    }
    aaa_debug(AAA_DBG_REQUEST, trace, text);
    return append(type, text, stored_length(text), list);
}

struct TextRow {
    uint32_t type;
    char *aaa_svc_attrs_t::*text;
    const char *trace;
};

// The texts of a management accounting record in the order of their pairs.
constexpr TextRow kAccountingTexts[] = {
    {AAA_MGBL_APL_SESSID_ATTR, &aaa_svc_attrs_t::app_sessid, "Adding app sess id %s"},
    {AAA_MGBL_APL_MSGID_ATTR, &aaa_svc_attrs_t::rpc_msgid, "Adding rpc msg id %s"},
    {AAA_MBGL_RPCNAME_ATTR, &aaa_svc_attrs_t::rpc_name, "Adding rpc name %s"},
    {AAA_MGBL_RPC_XPATH1_ATTR, &aaa_svc_attrs_t::xpath1, "Adding xpath 1 %s"},
    {AAA_MGBL_RPC_XPATH2_ATTR, &aaa_svc_attrs_t::xpath2, "Adding xpath 2 %s"},
    {AAA_MGBL_RPC_XPATH3_ATTR, &aaa_svc_attrs_t::xpath3, "Adding xpath 3 %s"},
    {AAA_MGBL_RPC_XPATH4_ATTR, &aaa_svc_attrs_t::xpath4, "Adding xpath 4 %s"},
    {AAA_CFG_COMMIT_ID_ATTR, &aaa_svc_attrs_t::commit_id, "Adding commit id %s"},
    {AAA_CFG_COMMIT_STRTIME_ATTR, &aaa_svc_attrs_t::commit_start_time, "Adding commit start time %s"},
    {AAA_CFG_COMMIT_ENDTIME_ATTR, &aaa_svc_attrs_t::commit_end_time, "Adding commit end time %s"},
};

cerrno append_accounting_texts(const aaa_svc_attrs_t *svc_attrs, avlist *list) {
    if (svc_attrs->cmd != nullptr) {
        const cerrno code = append_command(svc_attrs->cmd, list);
        if (code != AAA_OK) {
            return code;
        }
    }
    for (const TextRow &row : kAccountingTexts) {
        const cerrno code = append_text(row.type, svc_attrs->*row.text, row.trace, list);
        if (code != AAA_OK) {
            return code;
        }
    }
    return AAA_OK;
}

}  // namespace

extern "C" {

cerrno aaa_util_add_svc_attrs_in_avlist(int32_t service, avlist *list, aaa_svc_attrs_t *svc_attrs) {
    if (list == nullptr || svc_attrs == nullptr) {
        return AAA_ERR_INVALID_ARG;
    }
    switch (service) {
        case AAA_SVC_CMD:
        case AAA_SVC_RCMD:
        case AAA_SVC_API:
            return append_command_and_taskmap(svc_attrs, list);
        case AAA_SVC_IKE:
            return merge_list(svc_attrs, list);
        case AAA_SVC_MGBL_EXEC:
            // The message id goes out as the session id: this service has no
            // other session, and its readers look there.
            return absent_counts_as_success(
                append_text(AAA_MGBL_APL_SESSID_ATTR, svc_attrs->rpc_msgid, "Adding app sess id %s", list));
        case AAA_SVC_MGBL_ACCT:
            return append_accounting_texts(svc_attrs, list);
        default:
            return AAA_OK;
    }
}

}  // extern "C"

/* SPDX-License-Identifier: Apache-2.0 */

/*
 * An example login client: authenticates a user, asks whether two commands
 * may run, and accounts for the session, with io-vector messages or, with
 * --session, with session packets. Read it from main() upwards.
 */

#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aaa/aaautil.h"
#include "aaa/transport.h"
#include "attributes.h"
#include "connecting.h"
#include "methods.h"
#include "platform/cerr.h"
#include "prompt.h"
#include "visible_text.h"

#define TIME_LIMIT_MS 30000 /* for one request and its answer */

typedef struct client {
    aaa_transport_t *transport;
    uint32_t session; /* 1: session packets instead of io-vectors */
    aaa_usercred_t cred;
    union { /* output of a compose routine: a header record or a session packet */
        aaa_req_hdr_t header;
        aaa_sess_request_t packet;
    } record;
    iov_t *iov; /* its other output in the classic form; the client frees it */
    uint32_t count;
    char buffer[16384]; /* room for the packed list */
    aaa_transport_msg_t reply;
} client_t;

/* Prints the list of the composed request. In the session form the packet holds the
 * list's address; in the classic form the packed list is the last element. */
static void show_request(const client_t *c) {
    if (c->session) {
        attributes_print("sent:", (avlist *)(uintptr_t)c->record.packet.hdr.list);
        return;
    }
    const iov_t *packed = &c->iov[c->count - 1];
    avlist *copy = NULL;
    if (aaa_avpair_create_list(NULL, &copy) == AAA_OK &&
        aaa_avpair_unpack_msg_checked(copy, packed->base, packed->len) == AAA_OK) {
        attributes_print("sent:", copy);
    }
    aaa_avpair_free_list(copy);
}

/* Sends the composed request and receives the answer: 1, or 0 on failure. */
static int exchange(client_t *c, const char *what, cerrno composed) {
    if (composed != AAA_OK) {
        printf("%s: not composed: %s\n", what, cerr_strerror(composed));
        return 0;
    }
    printf("%s, %s form\n", what, c->session ? "session" : "classic");
    show_request(c);
    const int64_t deadline = aaa_transport_deadline(TIME_LIMIT_MS);
    cerrno rc = c->session ? aaa_transport_ask_packet(c->transport, &c->record.packet,
                                                      sizeof c->record.packet, &c->reply, deadline)
                           : aaa_transport_ask(c->transport, c->iov, c->count, &c->reply, deadline);
    free(c->iov);
    c->iov = NULL;
    explicit_bzero(c->buffer, sizeof c->buffer); /* the packed list may hold a password */
    if (rc != AAA_OK) {
        printf("  no answer: %s\n", cerr_strerror(rc));
    }
    return rc == AAA_OK;
}

/* Reads the answer to a request of the given type. 1, and its list (or null
 * when it has none) for the caller to free; 0 when the answer is unusable. */
static int read_reply(const client_t *c, uint32_t type, avlist **list) {
    aaa_transport_head_t head;
    *list = NULL;
    cerrno rc = aaa_transport_read_reply(&c->reply, type, &head);
    if (rc == AAA_OK && head.result != AAA_OK) {
        printf("  the server could not process the request: %s\n", cerr_strerror(head.result));
        return 0;
    }
    if (rc == AAA_OK && head.list_at != 0) {
        rc = aaa_transport_unpack(&c->reply, head.list_at, list);
    }
    if (rc != AAA_OK) {
        printf("  unusable answer: %s\n", cerr_strerror(rc));
    }
    return rc == AAA_OK;
}

/* Reads an answer that carries a status, and prints it. */
static uint32_t read_status(const client_t *c, uint32_t type) {
    avlist *reply = NULL;
    if (!read_reply(c, type, &reply) || reply == NULL) {
        return AAA_STAT_ERROR;
    }
    char message[256] = "";
    uint32_t len = 0;
    uint32_t status = attribute_number(reply, AAA_STATUS_ATTR);
    attributes_print("received:", reply);
    aaa_util_avlist_value_copy(reply, AAA_REPLYMSG_ATTR, 0, message, sizeof message - 1, &len);
    printf("  => %s, privilege %u, message \"", aaa_print_status(status),
           attribute_number(reply, AAA_PRIV_LVL_ATTR));
    visible_print(stdout, message);
    printf("\"\n\n");
    aaa_avpair_free_list(reply);
    return status;
}

static uint32_t authenticate(client_t *c) {
    cerrno rc = aaa_util_msg_authen_compose(&c->record, AAA_AO_ASCII_LOGIN, AAA_SVC_LOGIN, "default", 0,
                                            &c->cred, NULL, NULL, &c->iov, &c->count, c->buffer,
                                            sizeof c->buffer, NULL, c->session);
    return exchange(c, "authentication", rc) ? read_status(c, AAA_REQ_AUTHEN) : AAA_STAT_ERROR;
}

static uint32_t authorize(client_t *c, const char *command) {
    char text[256]; /* a writable copy: the library masks passwords in it */
    snprintf(text, sizeof text, "%s", command);
    aaa_svc_attrs_t attrs = {.cmd = text};
    cerrno rc = aaa_util_msg_author_compose(&c->record, AAA_AO_ASCII_LOGIN, AAA_SVC_CMD, "default", 0,
                                            &c->cred, &attrs, &c->iov, &c->count, c->buffer, sizeof c->buffer,
                                            NULL, c->session);
    return exchange(c, "command authorization", rc) ? read_status(c, AAA_REQ_AUTHOR) : AAA_STAT_ERROR;
}

static int read_accounted(const client_t *c, uint32_t type) {
    avlist *list = NULL;
    int done = read_reply(c, type, &list);
    aaa_avpair_free_list(list);
    printf("  => %s\n\n", done ? "recorded" : "not recorded");
    return done;
}

static int account(client_t *c, uint32_t option, uint32_t session_id) {
    aaa_svc_attrs_t attrs = {0};
    cerrno rc = aaa_util_msg_acct_compose(&c->record, option, AAA_SVC_EXEC, "default", 0, &c->cred, &attrs,
                                          session_id, &c->iov, &c->count, c->buffer, sizeof c->buffer, NULL,
                                          c->session);
    return exchange(c, option == AAA_ACCT_START_OPT ? "accounting start" : "accounting stop", rc) &&
           read_accounted(c, AAA_REQ_ACCT);
}

/* An update sends a list of the caller, which may only be freed afterwards. */
static int account_update(client_t *c, uint32_t session_id) {
    unsigned char block[64] = {0};
    avlist *list = NULL;
    cerrno rc = aaa_avpair_create_list("Accounting Update", &list);
    if (rc == AAA_OK) {
        rc = aaa_util_avlist_username_add(c->cred.username, (int32_t)strlen(c->cred.username) + 1, list);
    }
    if (rc == AAA_OK) {
        rc = aaa_util_msg_acct_update_compose(&c->record, &session_id, block, list, &c->iov, &c->count,
                                              c->buffer, sizeof c->buffer, c->session);
    }
    int answered = exchange(c, "accounting update", rc);
    if (!c->session || rc != AAA_OK) { /* the receiver of a session packet owns the list */
        aaa_avpair_free_list(list);
    }
    return answered && read_accounted(c, AAA_REQ_ACCT_UPDATE);
}

int main(int argc, char **argv) {
    static client_t c;
    static char password[128];
    c.session = argc == 4 && strcmp(argv[3], "--session") == 0;
    if (argc != 3 + (int)c.session || !prompt_password(password, sizeof password)) {
        fprintf(stderr, "usage: %s SOCKET USER [--session]   (password at the prompt or on standard input)\n",
                argv[0]);
        return 2;
    }
    c.transport = connect_to_server(argv[1], TIME_LIMIT_MS);
    if (c.transport == NULL) {
        return 2;
    }
    c.cred = (aaa_usercred_t){.username = argv[2],
                              .password = password,
                              .ttyname = "vty0",
                              .remote_addr = "192.0.2.10",
                              .tty_mnemonic = "vty0",
                              .authen_method = AAA_METHOD_LOCAL};
    methods_print("authentication/login/default"); /* the list that the server uses, from the database */
    int accepted = authenticate(&c) == AAA_STAT_PASS;
    explicit_bzero(password, sizeof password);
    c.cred.password = NULL;
    if (accepted) {
        authorize(&c, "show running-config");
        authorize(&c, "copy ftp://backup:s3cret@192.0.2.7/config startup-config");
        account(&c, AAA_ACCT_START_OPT, 4711);
        account_update(&c, 4711);
        account(&c, AAA_ACCT_STOP_OPT, 4711);
    }
    aaa_transport_free(c.transport);
    return accepted ? 0 : 1;
}
